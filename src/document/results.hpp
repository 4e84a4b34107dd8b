// Placeholder: filled in by the owner of this file.
#pragma once

#include "json/record.hpp"

namespace zelk::document {
struct ResultsBundle {};
}  // namespace zelk::document

namespace zelk::json {
template <> struct RecordDef<document::ResultsBundle> { static constexpr std::string_view name = "ResultsBundle"; static constexpr auto fields = std::make_tuple(); };
}  // namespace zelk::json
