// The texts of unity-check definitions that every checked entity repeats:
// expressions and report templates, each within its length limit.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "document/check_limits.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation::detail {
namespace {

// Adds a finding when a text exceeds its limit; a text of exactly `limit` bytes passes. The size
// is in bytes, so in UTF-8 an accented letter counts as two. The finding gives the length and not
// the text itself.
void check_length(Context& ctx, const document::UnityCheckDefinition& check, std::string_view what,
                  std::string_view text, std::size_t limit) {
    if (text.size() > limit)
        ctx.add("unity check {}: {} is {} bytes long, above the limit of {} bytes", quoted(check.id), what,
                text.size(), limit);
}

}  // namespace

// Expressions exist only in generic checks, while a report template can accompany any kind, so it
// is tested outside the generic branch. Each text is measured on its own, and one check can give
// several findings.
void check_unity_check_texts(Context& ctx) {
    for (const document::UnityCheckDefinition& check : ctx.analysis.unity_checks) {
        if (const auto* generic = std::get_if<document::GenericSpec>(&check.spec.value)) {
            for (const document::VarBinding& binding : generic->variables)
                if (const auto* expression = std::get_if<std::string>(&binding.source.value))
                    check_length(ctx, check, "the expression of variable " + quoted(binding.name), *expression,
                                 document::kMaxExpressionBytes);
            check_length(ctx, check, "the demand expression", generic->demand, document::kMaxExpressionBytes);
            check_length(ctx, check, "the capacity expression", generic->capacity, document::kMaxExpressionBytes);
        }
        if (check.report_template)
            check_length(ctx, check, "report_template", *check.report_template, document::kMaxReportTemplateBytes);
    }
}

}  // namespace zelk::preparation::detail
