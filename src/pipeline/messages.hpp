// The messages of pipeline/: the entry bodies' files and texts, the
// imperfect combinations, the rendering of reports. The mechanism:
// core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::pipeline::messages {

// The entry bodies. A text made elsewhere (a reader's report, the reason a
// file could not be read) is thrown as it stands, under a code of its own.
inline constexpr MessageFormat kSerializeFailed{"serialize_results_failed", "Failed to serialize results: {}"};
inline constexpr MessageFormat kReadFileFailed{"read_json_file_failed", "Failed to read JSON file '{}': {}"};
inline constexpr MessageFormat kFileUnreadable{"file_unreadable", "{}"};
inline constexpr MessageFormat kDocumentUnreadable{"document_unreadable", "{}"};
inline constexpr MessageFormat kNoResults{"reports_without_results",
                                          "Cannot render reports: model has no `results` (solve it first)."};

// The result file: its path as shown, then the reason.
inline constexpr MessageFormat kResultFileCreateFailed{"result_file_create_failed",
                                                       "Failed to create result file '{}': {}"};
inline constexpr MessageFormat kResultFileSerializeFailed{"result_file_serialize_failed",
                                                          "Failed to serialize results to '{}': {}"};
inline constexpr MessageFormat kResultFileFlushFailed{"result_file_flush_failed", "Failed to flush result file '{}': {}"};
inline constexpr MessageFormat kResultFileReserveFailed{"result_file_reserve_failed",
                                                        "Failed to reserve room for result file '{}': {}"};
inline constexpr MessageFormat kResultFileWriteRefused{"result_file_write_refused",
                                                       "Failed to write result file '{}': {}"};

// Values whose stiffness or mass terms lie beyond the range of
// floating-point numbers (assembly/term_range.hpp), refused before any
// solve: the record, its id, the field and its value as the document gives
// it, "large" or "small", "stiffness" or "mass", and " in {element}" where
// an element forms the term; or, where no value of its records is to name,
// the term and the element.
inline constexpr MessageFormat kValueBeyondRange{
    "value_beyond_range",
    "{} {} has {} = {}: too {} to compute: the {} it forms{} lies beyond the range of floating-point numbers (about "
    "1.8e308 in newtons, metres and kilograms)"};
inline constexpr MessageFormat kTermBeyondRange{
    "term_beyond_range",
    "the {} of {} lies beyond the range of floating-point numbers (about 1.8e308 in newtons, metres and kilograms)"};

// Imperfect combinations.
inline constexpr MessageFormat kImperfectMemberCollapsed{
    "imperfect_member_collapsed",
    "member {} has (near-)zero length on the geometry with the imperfections of combination {}: its ends at nodes "
    "{} and {} meet"};
inline constexpr MessageFormat kImperfectSecondOrderFailed{"imperfect_second_order_failed",
                                                           "Imperfect combo {} second-order error: {}"};
inline constexpr MessageFormat kImperfectFailed{"imperfect_combination_failed", "Imperfect combo {} error: {}"};
inline constexpr MessageFormat kImperfectPrecomputeFailed{"imperfect_precompute_failed",
                                                          "Imperfect combo {} precompute error: {}"};

}  // namespace zelk::pipeline::messages
