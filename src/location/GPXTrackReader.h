#pragma once

#include "location/GPXParser.h"

#include <string_view>

namespace corvane {

// The track points of a GPX document, whole and in UTF-8, as GPXParser
// reads them; the points known by their place alone are stamped `now`.
// Throws `GPXParser::XMLError` for a document that is not well-formed.
GPXParser::Result readTrackPoints(std::string_view text, double now);

} // namespace corvane
