// Placeholder: filled in by the owner of this file.
#pragma once
#include "json/record.hpp"
namespace zelk::document { struct ModalResults {}; }
namespace zelk::json { template <> struct RecordDef<document::ModalResults> { static constexpr std::string_view name = "ModalResults"; static constexpr auto fields = std::make_tuple(); }; }
