#pragma once

#include <rapidjson/reader.h>

namespace KestroCore {

// RapidJSON parse flags for every JSON text that comes from outside the
// program (record lines, property definitions, debug command files): the
// iterative parser keeps its nesting on the heap, so a deeply nested text
// costs memory in proportion to its length and never exhausts the stack; it
// is refused with the parser's usual error or, when it is well formed, by
// the reader's checks of its structure.
inline constexpr unsigned KsJsonParseFlags = rapidjson::kParseIterativeFlag;

} // namespace KestroCore
