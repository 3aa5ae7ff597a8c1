// SPDX-License-Identifier: GPL-3.0-or-later
#include "AuditChain.h"
#include "Fingerprint.h"
#include "Password.h"
#include "Roles.h"
#include "Sha256.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

FingerprintSettings SmallRun() {
    FingerprintSettings s;
    s.uid = "6f1c2a9e-0000-4000-8000-000000000001";
    s.startedUtc = "2026-12-17T09:30:00.250Z";
    s.endedUtc = "2026-12-17T09:30:01.150Z";
    s.endReason = "stopped";
    s.head = "ME-30";
    s.tauRange = 10;
    s.dRange = 1;
    s.t0 = 1;
    s.t1 = 0.5;
    s.t2 = 0;
    s.dThreshold = 1.5;
    s.tauThreshold = 2;
    s.port = "COM2";
    s.device = "/dev/ttyUSB0";
    s.programVersion = "1.0.0";
    s.tempSetC = 25;
    s.tempTolK = std::numeric_limits<double>::quiet_NaN();
    return s;
}

std::vector<FingerprintReading> SmallReadings() {
    return {{0, 0, 32700, 32710, 0}, {1, 300, 33111, 33687, 0}, {2, 600, 65535, 34664, 1}};
}

// The canonical text is the one docs/compliance.md shows, so another program can rebuild it to
// check a fingerprint on its own; the hash was computed independently (Python's hashlib) over
// that text. A changed byte in the form would void every stored fingerprint.
TEST(Fingerprint, CanonicalTextAndHashAreTheDocumentedOnes) {
    const std::string text = "velk-run-fingerprint 1\n"
                             "uid 6f1c2a9e-0000-4000-8000-000000000001\n"
                             "started_utc 2026-12-17T09:30:00.250Z\n"
                             "ended_utc 2026-12-17T09:30:01.150Z\n"
                             "end_reason stopped\n"
                             "head ME-30\n"
                             "tau_range 10\n"
                             "d_range 1\n"
                             "t0 1\n"
                             "t1 0.5\n"
                             "t2 0\n"
                             "d_threshold 1.5\n"
                             "tau_threshold 2\n"
                             "port COM2\n"
                             "device /dev/ttyUSB0\n"
                             "program_version 1.0.0\n"
                             "temp_set_c 25\n"
                             "temp_tol_k none\n"
                             "method_uid \n"
                             "method_version none\n"
                             "readings 3\n"
                             "0 0 32700 32710 0\n"
                             "1 300 33111 33687 0\n"
                             "2 600 65535 34664 1\n";
    EXPECT_EQ(FingerprintText(SmallRun(), SmallReadings()), text);
    // Hashed in pieces, as a long run is, it is the hash of the whole text.
    EXPECT_EQ(RunFingerprint(SmallRun(), SmallReadings()),
              "7707d386a187fb9a70d412ea9b8fa7df1cffb8a568e1972ae1f8e481fabf5aff");
    EXPECT_EQ(Sha256Hex(text), RunFingerprint(SmallRun(), SmallReadings()));
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each thing the fingerprint covers changes it; the sample details do not enter it.
TEST(Fingerprint, EveryCoveredValueChangesIt) {
    const std::string base = RunFingerprint(SmallRun(), SmallReadings());
    struct Case {
        const char* what;
        void (*change)(FingerprintSettings&, std::vector<FingerprintReading>&);
    };
    const Case cases[] = {
        {"a raw tau word", [](auto&, auto& r) { r[1].rawTau += 1; }},
        {"a raw D word", [](auto&, auto& r) { r[2].rawD -= 1; }},
        {"a reading's time", [](auto&, auto& r) { r[1].tMs = 301; }},
        {"a reading's flags", [](auto&, auto& r) { r[0].flags = 4; }},
        {"a reading's index", [](auto&, auto& r) { r[2].idx = 3; }},
        {"a reading removed", [](auto&, auto& r) { r.pop_back(); }},
        {"the head", [](auto& s, auto&) { s.head = "ME-15"; }},
        {"the tau range", [](auto& s, auto&) { s.tauRange = 100; }},
        {"T1", [](auto& s, auto&) { s.t1 = 0.5000000000000001; }},
        {"a threshold", [](auto& s, auto&) { s.dThreshold = 1.0; }},
        {"the end", [](auto& s, auto&) { s.endedUtc = "2026-12-17T09:31:01.150Z"; }},
        {"the set-point", [](auto& s, auto&) { s.tempSetC = 37; }},
        {"the method version", [](auto& s, auto&) { s.methodVersion = 2; }},
        // A line end in a text cannot pass for the next key.
        {"a device with a line end",
         [](auto& s, auto&) { s.device = "/dev/ttyUSB0\nprogram_version 1.0.0"; }},
    };
    for (const Case& c : cases) {
        FingerprintSettings s = SmallRun();
        std::vector<FingerprintReading> r = SmallReadings();
        c.change(s, r);
        EXPECT_NE(RunFingerprint(s, r), base) << c.what;
    }
}

std::vector<AuditEntry> Chain(int rows) {
    std::vector<AuditEntry> chain;
    std::string prev;
    for (int i = 1; i <= rows; ++i) {
        AuditEntry e;
        e.seq = i;
        e.timeUtc = "2026-12-17T10:00:0" + std::to_string(i) + ".000Z";
        e.user = "dana";
        e.action = audit::kDetailsEdited;
        e.runUid = "u-1";
        e.field = "notes";
        e.oldValue = "v" + std::to_string(i - 1);
        e.newValue = "v" + std::to_string(i);
        e.reason = "typo";
        e.prevHash = prev;
        e.hash = AuditRowHash(e);
        prev = e.hash;
        chain.push_back(e);
    }
    return chain;
}

// The row whose hash the tests check against Python's hashlib; its values need escapes.
AuditEntry DocumentedRow() {
    AuditEntry e;
    e.seq = 1;
    e.timeUtc = "2026-12-17T10:00:00.000Z";
    e.user = "dana";
    e.action = audit::kDetailsEdited;
    e.runUid = "u-1";
    e.field = "notes";
    e.oldValue = "line one\nline two";
    e.newValue = "x\\y";
    e.reason = "typo";
    return e;
}

// The audit row's hash over its documented text, checked against Python's hashlib; escapes keep
// a value with line ends on its line.
TEST(AuditChain, RowHashIsTheDocumentedOne) {
    const AuditEntry e = DocumentedRow();
    EXPECT_EQ(AuditRowHash(e), "aeabf4d6c1e993e07f6227bc5213ba1bba2f98a2b4287f2cd5024a84f2b8d9cc");
}

// A row copied from a station's trail to the lab server's: its hash covers where it came from
// (checked against Python's hashlib), so a copy cannot be passed off as another station's row
// or as written on the server; a row written where it is stored keeps the hash it always had.
TEST(AuditChain, CopiedRowHashCoversItsOrigin) {
    AuditEntry e = DocumentedRow();
    const std::string own = AuditRowHash(e);
    e.originArchive = "9b2f0c1e-station";
    e.originSeq = 41;
    e.originHash = own;
    EXPECT_EQ(AuditRowHash(e), "0be21130be3a16252a64e7bc34b366fbb37fbdee2f5b32f0a38e276222c3cfea");
    std::vector<AuditEntry> chain = Chain(3);
    chain[1].originArchive = "9b2f0c1e-station";
    chain[1].originSeq = 7;
    chain[1].hash = AuditRowHash(chain[1]);
    chain[2].prevHash = chain[1].hash;
    chain[2].hash = AuditRowHash(chain[2]);
    EXPECT_TRUE(BrokenAuditRows(chain).empty());
    chain[1].originSeq = 8;
    EXPECT_EQ(BrokenAuditRows(chain), std::vector<std::int64_t>{2});
}

// A removed, edited, re-hashed or reordered row breaks the chain where it happened, and only
// there; an intact chain has no broken row.
TEST(AuditChain, TamperingIsNamedByRow) {
    EXPECT_TRUE(BrokenAuditRows(Chain(5)).empty());
    EXPECT_TRUE(BrokenAuditRows({}).empty());
    struct Case {
        const char* what;
        void (*tamper)(std::vector<AuditEntry>&);
        std::vector<std::int64_t> broken;
    };
    const Case cases[] = {
        {"a value edited", [](auto& c) { c[2].newValue = "forged"; }, {3}},
        {"a reason edited", [](auto& c) { c[1].reason = ""; }, {2}},
        {"a row edited and its hash recomputed",
         [](auto& c) {
             c[2].user = "mallory";
             c[2].hash = AuditRowHash(c[2]);
         },
         {4}},
        {"a row removed", [](auto& c) { c.erase(c.begin() + 1); }, {3}},
        {"the first row removed", [](auto& c) { c.erase(c.begin()); }, {2}},
        {"two rows swapped", [](auto& c) { std::swap(c[1], c[2]); }, {3, 2, 4}},
    };
    for (const Case& c : cases) {
        std::vector<AuditEntry> chain = Chain(5);
        c.tamper(chain);
        EXPECT_EQ(BrokenAuditRows(chain), c.broken) << c.what;
    }
}

TEST(Roles, EachRoleMayWhatItsOwnAndTheLowerMay) {
    struct Case {
        Permission permission;
        bool operatorMay, reviewerMay, adminMay;
    };
    const Case cases[] = {
        {Permission::Measure, true, true, true},
        {Permission::EditDetails, true, true, true},
        {Permission::SignReviewed, false, true, true},
        {Permission::Retire, false, true, true},
        {Permission::SignApproved, false, false, true},
        {Permission::ManageUsers, false, false, true},
        {Permission::ManageMethods, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoleAllows(Role::Operator, c.permission), c.operatorMay);
        EXPECT_EQ(RoleAllows(Role::Reviewer, c.permission), c.reviewerMay);
        EXPECT_EQ(RoleAllows(Role::Admin, c.permission), c.adminMay);
    }
    for (Role role : {Role::Operator, Role::Reviewer, Role::Admin}) {
        EXPECT_EQ(ParseRole(RoleName(role)), role);
    }
    EXPECT_FALSE(ParseRole("Admin"));
    EXPECT_EQ(ParseMeaning("approved"), SignMeaning::Approved);
    EXPECT_FALSE(ParseMeaning("seen"));
}

TEST(Passwords, RulesAreTheAdminsOnes) {
    AccountPolicy policy;
    policy.minLength = 10;
    struct Case {
        const char* password;
        bool lettersAndDigits;
        bool ok;
    };
    const Case cases[] = {
        {"abcdefghi1", true, true},
        {"abcdefgh1", true, false},  // one short
        {"abcdefghij", true, false}, // no digit
        {"1234567890", true, false}, // no letter
        {"abcdefghij", false, true}, // the admin asked for neither
        {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
         "abcde1",
         true, true}, // ten characters, fourteen bytes
        {"\xc3\xa4\xc3\xb6\xc3\xbc"
         "abcd1",
         true, false}, // eight characters
    };
    for (const Case& c : cases) {
        policy.lettersAndDigits = c.lettersAndDigits;
        EXPECT_EQ(PasswordProblem(policy, c.password).empty(), c.ok) << c.password;
    }
}

// Argon2id: only the hash is kept, it is salted (one password, two hashes), and only the right
// password matches it.
TEST(Passwords, StoredAsSaltedArgon2idHash) {
    const auto hash = HashPassword("correct horse 7");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
    EXPECT_EQ(hash->find("correct horse"), std::string::npos);
    EXPECT_NE(*HashPassword("correct horse 7"), *hash);
    EXPECT_TRUE(PasswordMatches(*hash, "correct horse 7"));
    EXPECT_FALSE(PasswordMatches(*hash, "correct horse 8"));
    EXPECT_FALSE(PasswordMatches(*hash, ""));
    EXPECT_FALSE(PasswordMatches("", "correct horse 7"));
}

} // namespace
