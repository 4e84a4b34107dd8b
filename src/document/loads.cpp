/*
 * Shows limit states under their JSON spelling, keeping the two alike.
 */
#include "document/loads.hpp"

namespace zelk::document {

// `LimitState::ULS` gives "ULS".
std::string_view display_name(LimitState value) { return json::written_name(value); }

}  // namespace zelk::document
