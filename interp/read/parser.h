// The script grammar and its statement actions.
//
// parse_script reads a whole script through the lexer (interp/read/lexer.h) and
// carries out each statement on `prog` as soon as it is recognised. It has
// one token of lookahead, fetched only when a rule needs it, and no error
// recovery: the first syntax error ends the read. Messages go to the box
// captioned "qz read_prog()" and name the reader's script_line at the moment the action
// runs:
// - the header, the tree statements and the warnings at the "=" of a
//   quantization or coding statement: the line of the last token read;
// - the checks at the end of a list: the line of the token after the list
//   (they run before a "parse error" that token may cause);
// - "parse error": the line of the offending token.
//
// Every array the reader takes comes from library memory and belongs to the
// record (released by the run driver), except the value arrays of a set
// whose statement did not complete, which the reader gives back itself.
#pragma once

#include <cstdio>

#include "interp/read/lexer.h"

// Reads a script from `stream` into `prog`: 0 when read to its end, 1 when
// reading stopped after a message.
int read_prog(FILE* stream);

// Reads the script that `reader` stands at the start of (script_reader_start)
// into `prog`: 0 when the script was accepted to its end, 1 when reading
// stopped (a syntax error, a lexical error or a fatal statement error). The
// reader's last message stays in reader.script_message.
int parse_script(script_reader& reader);
