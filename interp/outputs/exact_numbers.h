// Numbers written for other programs (the report, the predictions file)
// with just enough digits to read back the same value: a 32-bit float's
// shortest decimal (0.1f is "0.1", not "0.10000000149"), a double's
// shortest decimal for the values computed in double precision.
#pragma once

#include <string>

// The shortest decimal text that reads back as the float `value` ("0.1",
// "5.865e-07", "150"); "nan", "inf" and "-inf" for those.
std::string float_text(float value);

// The same for a double.
std::string double_text(double value);

// The double that float_text(value) reads back as: the number a program
// reading that text holds (0.1f gives the double 0.1).
double float_number(float value);
