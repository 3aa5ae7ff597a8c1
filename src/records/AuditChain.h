// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row of the audit trail. seq numbers the rows 1, 2, … in the order they were written;
// prevHash is the hash of row seq - 1 (empty for the first), hash this row's own.
struct AuditEntry {
    std::int64_t seq = 0;
    std::string timeUtc;
    std::string user;
    std::string action;
    std::string runUid; // empty for a row about no run (a user, a method, a failed sign-in)
    std::string field;
    std::string oldValue;
    std::string newValue;
    std::string reason;
    std::string prevHash;
    std::string hash;
    // A row copied from another archive (a station's trail on the lab server): that archive's
    // uid, and the row's seq and hash there. Empty for a row written here.
    std::string originArchive{};
    std::int64_t originSeq = 0;
    std::string originHash{};
};

// The names the audit table's action column holds.
namespace audit {
inline constexpr const char* kDetailsEdited = "details_edited";
inline constexpr const char* kMethodSaved = "method_saved";
inline constexpr const char* kAnalysisSaved = "analysis_saved";
inline constexpr const char* kRetired = "retired";
inline constexpr const char* kReportIssued = "report_issued";
inline constexpr const char* kExported = "exported";
inline constexpr const char* kSigned = "signed";
inline constexpr const char* kSignInFailed = "sign_in_failed";
inline constexpr const char* kUserAdded = "user_added";
inline constexpr const char* kUserChanged = "user_changed";
inline constexpr const char* kPolicyChanged = "policy_changed";
} // namespace audit

// Whether an action changes a run's record, and so voids the signatures given before it.
bool AuditActionChangesRun(const std::string& action);

// The row's hash: SHA-256 over its canonical text (docs/compliance.md), which starts with the
// previous row's hash, so a removed or edited row breaks every hash after it.
std::string AuditRowHash(const AuditEntry& entry);

// The rows of a chain, in seq order, that no longer match: a hash that differs from the one
// recomputed, a prevHash other than the row before's hash, or a seq that skips.
std::vector<std::int64_t> BrokenAuditRows(const std::vector<AuditEntry>& rows);
