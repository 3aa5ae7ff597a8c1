// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AuditChain.h"
#include "Password.h"
#include "Roles.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Who does something, and why: the Velk account's name (or the operating-system account where
// the lab keeps no Velk accounts) and the reason a change needs.
struct AuditActor {
    QString user;
    QString reason;
};

// A Velk account as the users table keeps it.
struct Account {
    QString name;
    QString fullName;
    Role role = Role::Operator;
    std::string passwordHash;
    bool disabled = false;
    int failures = 0;      // failed sign-ins in a row
    QString passwordUtc{}; // when the password was set, as stored, UTC
};

// An electronic signature of a run. A signature is void once the run's record changed after it
// (a later audit row of a change to the run): voidReason is that change's reason.
struct Signature {
    QString runUid;
    QString signer;
    QString fullName;
    QString signedUtc; // as stored, UTC
    SignMeaning meaning = SignMeaning::Reviewed;
    QString fingerprint; // the run's fingerprint when it was signed
    std::int64_t auditSeq = 0;
    bool voided = false;
    QString voidedUtc;
    QString voidReason;
};

// What a run document or a report carries of a run's records.
struct RunRecords {
    QString uid;
    QString fingerprint; // empty while the run goes on
    std::optional<QString> retiredUtc;
    std::vector<Signature> signatures; // in the order given
};

// A run whose stored fingerprint no longer matches its readings and settings.
struct RunMismatch {
    qint64 id = 0;
    QString uid;
    QString problem;
};

struct ArchiveVerification {
    std::vector<RunMismatch> runs;
    std::vector<std::int64_t> auditRows; // seq of each row that breaks the chain
    int runsChecked = 0;
    int auditRowsChecked = 0;
    bool Ok() const { return runs.empty() && auditRows.empty(); }
};

// Expired: the password is right but older than the policy allows; it must be replaced first.
enum class SignInResult { Ok, UnknownUser, WrongPassword, Disabled, Locked, Expired, Failed };

// Whether the account's password is older at nowUtc than the policy allows. A password whose
// time is unknown counts as expired once ageing is on.
bool PasswordExpired(const AccountPolicy& policy, const Account& account, const QDateTime& nowUtc);
// Why an expired password cannot be its own successor.
const char* ExpiredPasswordReused();

class CArchiveStore;

// What the user is told for a sign-in that failed; empty for Ok.
QString SignInMessage(SignInResult result, const QString& name);

// Signs the run as name with password, as Sign... and velk-runs sign do: the password checked at
// this moment (a wrong one counts towards the lock-out), the role checked for the meaning, then
// the signature with the run's fingerprint. False with error saying why.
bool SignRunAs(CArchiveStore& store, qint64 runId, const QString& name, const std::string& password,
               SignMeaning meaning, QString& error);

// Who acts when the archive keeps no Velk accounts: the operating-system account.
QString OsActor();

// "Reviewed by Dana Reviewer (dana), 2026-12-17 10:12:03 UTC" and, for a void one, since when
// and why; as the report, the Runs window and velk-runs show a signature.
QString SignatureText(const Signature& signature);
// The archive's UTC time text as people read it: "2026-12-17 10:12:03 UTC".
QString ReadableUtc(const QString& stored);

// The lower-case hex SHA-256 of a file's bytes; nullopt when it cannot be read.
std::optional<QString> FileSha256(const QString& path);
