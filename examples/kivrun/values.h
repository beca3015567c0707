// kivrun's values: command-line text into argument-table inputs, outputs back
// into text or JSON. Dates and times go through the library's date helpers.
#pragma once

#include <sf_sym.h>

#include <string>

namespace kivrun {

// Sets input ndx from its command-line text. type is the slot's public type
// (SF_TYPE_*), or SF_TYPE_UNKNOWN when the module does not say (Python): the
// type is then read off the text. Answers an error text, empty on success.
std::string setInput(SFSym_h t, int32_t ndx, int type, const std::string &text);

// Output ndx as text for people, or as a JSON value.
std::string showOutput(SFSym_h t, int32_t ndx, bool json);

// A JSON string literal of the text.
std::string jsonString(const std::string &text);

}  // namespace kivrun
