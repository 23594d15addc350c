// A well-formedness check of XML, enough for what a browser needs of an SVG file: one root
// element, tags that nest and close, quoted attributes, no bare '<' or '&' in text, only the
// predefined and numeric entities. Written for the tests, independent of the code that writes it.
#pragma once

#include <string>
#include <string_view>

// Empty when well-formed; otherwise what is wrong and where (the byte offset).
std::string xml_problem(std::string_view text);
