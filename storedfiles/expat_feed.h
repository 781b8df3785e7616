// The two steps that both expat-based readers (the tree and the catalogue)
// share: feeding a whole in-memory document and wording a failure.
#pragma once

#include <expat.h>

#include <cstddef>
#include <string>

// Feeds all length bytes as one final document; true when expat accepted it.
bool expat_feed_all(XML_Parser parser, const char* data, size_t length);

// "Parse error at line N:\n" followed by reason, or by expat's own text for
// its error code when reason is empty.
std::string expat_error_text(XML_Parser parser, const std::string& reason = std::string());
