// Numbers as scripts and data files write them.
#pragma once

#include <string>

// The longest leading part of `text` that forms a number, as a float; 0
// when there is none. "." is the decimal point whatever locale the program
// runs under.
float script_real_value(const std::string& text);
