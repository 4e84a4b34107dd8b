/*
 * Gives a plate stress measure the same name in messages as in JSON.
 */
#include "document/checks.hpp"

namespace zelk::document {

std::string_view display_name(PlateStressMeasure value) {
    return json::EnumDef<PlateStressMeasure>::written[static_cast<std::size_t>(value)];
}

}  // namespace zelk::document
