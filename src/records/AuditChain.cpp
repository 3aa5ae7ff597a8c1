// SPDX-License-Identifier: GPL-3.0-or-later
#include "AuditChain.h"

#include "Fingerprint.h"
#include "Sha256.h"

bool AuditActionChangesRun(const std::string& action) {
    return action == audit::kDetailsEdited || action == audit::kAnalysisSaved ||
           action == audit::kRetired;
}

std::string AuditRowHash(const AuditEntry& e) {
    std::string text = "velk-audit 1\n";
    const auto line = [&](const char* key, const std::string& value) {
        AppendCanonicalLine(text, key, value);
    };
    line("prev", e.prevHash);
    line("seq", std::to_string(e.seq));
    line("time_utc", e.timeUtc);
    line("user", e.user);
    line("action", e.action);
    line("run_uid", e.runUid);
    line("field", e.field);
    line("old_value", e.oldValue);
    line("new_value", e.newValue);
    line("reason", e.reason);
    // Only copied rows carry these lines, so the rows written before copies existed keep
    // their hashes.
    if (!e.originArchive.empty()) {
        line("origin_archive", e.originArchive);
        line("origin_seq", std::to_string(e.originSeq));
        line("origin_hash", e.originHash);
    }
    return Sha256Hex(text);
}

std::vector<std::int64_t> BrokenAuditRows(const std::vector<AuditEntry>& rows) {
    std::vector<std::int64_t> broken;
    std::string prev;
    std::int64_t expectedSeq = 1;
    for (const AuditEntry& row : rows) {
        // Each row is checked against the row before it as it is now: a removed row names the
        // row after the gap; an edited row names itself, or, when its hash was recomputed too,
        // the row after it.
        if (row.seq != expectedSeq || row.prevHash != prev || AuditRowHash(row) != row.hash) {
            broken.push_back(row.seq);
        }
        prev = row.hash;
        expectedSeq = row.seq + 1;
    }
    return broken;
}
