// A saved model's columns against the rows given to it: what the code file
// records of the model's columns (interp/outputs/column_record.h), whether DATA's
// first line is a header, and how DATA's columns map onto the model's.
// For qz predict and any other command that applies a saved model.
//
// The rule for DATA's first line, left to the file: it is a header when a
// field is a name (not a number), or when its fields are the model's own
// domain names (in any order: a pandas file of unnamed columns has the
// header 0,1,2, and so had the model's training file). A first line of
// numbers is never a header for a model without names. A header whose
// fields are not the model's domain names is refused, naming the missing
// and the unknown ones; the same names in another order are taken by name.
// A model without names, or whose domain names are not distinct and not
// empty, takes DATA's columns in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interp/outputs/column_record.h"

struct model_columns {
    column_record record;
    int domain_count = 0;
    int codomain_count = 0;

    // Whether DATA's columns can be matched by name.
    bool named() const;
    // The model's name of column c (domain columns first), or none.
    std::optional<std::string> name(int c) const;
    // The label of `level` of codomain column k (from 0), or none.
    std::optional<std::string> label(int k, int level) const;
};

// The record of the code file that the script of `prog` loads, checked
// against the script's columns. False with `error` (a message ending in a
// line feed) when the record does not read or names another number of
// columns; a code file without a record gives a model without names.
bool model_columns_of_prog(model_columns& model, std::string& error);

// Once the codes are read: false with `error` when a codomain column's
// labels are not one for each level of its code.
bool model_labels_fit_codes(const model_columns& model, std::string& error);

// Whether DATA's first line, split into `fields`, is a header (above).
bool model_header_rule(const model_columns& model, const std::vector<std::string>& fields);

// "" when the header `fields` can be taken, else the reason, ending in a
// period and a line feed ("the header does not name the model's columns:
// missing 'b'; unknown 'z' (the model's columns: 'a', 'b').\n").
std::string model_header_check(const model_columns& model, const std::vector<std::string>& header);

// For each of the model's domain columns, the column of DATA that holds it:
// by name when the model is named and DATA has a header, else in order.
// `reordered` tells whether that is another order than DATA's.
std::vector<int> model_column_order(const model_columns& model, const std::vector<std::string>& header,
                                    bool& reordered);
