// The text that says where a generic check's variable comes from, shown as
// the formula of its trace row: an expression as written, a quantity as a
// short phrase ("max |My| along member", "displacement rz at end node").
#pragma once

#include <string>

#include "document/checks.hpp"

namespace zelk::checks {

std::string describe_check_variable(const document::VariableSource& source);

}  // namespace zelk::checks
