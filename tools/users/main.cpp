// SPDX-License-Identifier: GPL-3.0-or-later
// velk-users: Velk accounts and their rules, for an admin.

#include "ArchiveStore.h"
#include "ArchivedReport.h"
#include "CommandLine.h"
#include "Password.h"

#include <QCoreApplication>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr int kExitFailed = 2;
// A wrong password, a locked or disabled account, a role that may not, or a password the rules
// refuse.
constexpr int kExitRefused = 3;

constexpr const char* kUsage =
    "usage: velk-users [--archive FILE | --server CONNINFO] [--as ADMIN] add NAME\n"
    "                  --role operator|reviewer|admin --full-name TEXT --password-stdin\n"
    "       velk-users [--archive FILE | --server CONNINFO] list\n"
    "       velk-users [--archive FILE | --server CONNINFO] [--as ADMIN] disable NAME\n"
    "       velk-users [--archive FILE | --server CONNINFO] [--as ADMIN] enable NAME\n"
    "       velk-users [--archive FILE | --server CONNINFO] [--as USER] passwd NAME\n"
    "                  --password-stdin\n"
    "       velk-users [--archive FILE | --server CONNINFO] [--as ADMIN] policy\n"
    "                  [--min-length N] [--letters-and-digits yes|no] [--max-failures N]\n"
    "                  [--idle-lock-minutes N] [--max-password-days N]\n"
    "\n"
    "Velk accounts are optional: without any, Velk names the operating-system user in the\n"
    "audit trail. The first account must be an admin and needs no --as; after that every\n"
    "change takes --as ADMIN, whose password is the first line of standard input (passwd also\n"
    "takes --as NAME for one's own password). --password-stdin reads the new password from the\n"
    "next line. Passwords are stored only as Argon2id hashes.\n"
    "list prints one account per line, tab-separated: name, full name, role, state (active,\n"
    "disabled, locked or expired), failed sign-ins in a row.\n"
    "disable keeps an account from signing in and signing; enable lets it again and lifts a\n"
    "lock-out. policy prints the rules, or sets those given: the least password length,\n"
    "whether a password needs a letter and a digit, the failed sign-ins that lock an account,\n"
    "the idle minutes after which Velk's window locks (0: never), and the days after which a\n"
    "password must be replaced (0: never). A user whose password expired sets a new one with\n"
    "passwd --as NAME NAME.\n"
    "The archive is $XDG_DATA_HOME/Velk/runs.sqlite unless --archive or --server names another.\n"
    "Exit: 0 done, 2 the archive failed or no such user, 3 refused (password, role or the\n"
    "password rules), 64 bad usage.\n";

struct Request {
    RunSource source;
    std::string command;
    QString name;
    QString as;
    std::optional<Role> role;
    QString fullName;
    bool passwordStdin = false;
    std::optional<int> minLength;
    std::optional<bool> lettersAndDigits;
    std::optional<int> maxFailures;
    std::optional<int> idleLockMinutes;
    std::optional<int> maxPasswordDays;
    bool help = false;
};

int WholeNumber(const std::string& option, const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        throw UsageError{option + ": a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + "."};
    }
    return value;
}

Request ParseArguments(int argc, char** argv) {
    Request r;
    CArguments args(argc, argv);
    while (args.Next()) {
        const std::string& a = args.Name();
        if (args.IsHelp()) {
            r.help = true;
            return r;
        }
        const auto value = [&] { return args.Value(a + " needs a value."); };
        if (a == "--archive" || a == "--server") {
            TakeRunSourceOption(a, value(), r.source);
        } else if (a == "--as") {
            r.as = QString::fromStdString(value());
        } else if (a == "--role" && r.command == "add") {
            r.role = ParseRole(value());
            if (!r.role) {
                throw UsageError{"--role: operator, reviewer or admin."};
            }
        } else if (a == "--full-name" && r.command == "add") {
            r.fullName = QString::fromStdString(value()).trimmed();
        } else if (a == "--password-stdin" && (r.command == "add" || r.command == "passwd")) {
            r.passwordStdin = true;
        } else if (a == "--min-length" && r.command == "policy") {
            r.minLength = WholeNumber(a, value(), 1, 1024);
        } else if (a == "--letters-and-digits" && r.command == "policy") {
            const std::string v = value();
            if (v != "yes" && v != "no") {
                throw UsageError{a + ": yes or no."};
            }
            r.lettersAndDigits = v == "yes";
        } else if (a == "--max-failures" && r.command == "policy") {
            r.maxFailures = WholeNumber(a, value(), 1, 1000);
        } else if (a == "--idle-lock-minutes" && r.command == "policy") {
            r.idleLockMinutes = WholeNumber(a, value(), 0, 24 * 60);
        } else if (a == "--max-password-days" && r.command == "policy") {
            r.maxPasswordDays = WholeNumber(a, value(), 0, 3650);
        } else if (r.command.empty() && (a == "add" || a == "list" || a == "disable" ||
                                         a == "enable" || a == "passwd" || a == "policy")) {
            r.command = a;
            if (a != "list" && a != "policy") {
                const std::optional<std::string> next = args.Peek();
                if (!next || next->starts_with("-")) {
                    throw UsageError{a + " needs a user name."};
                }
                r.name = QString::fromStdString(*next);
                args.Value();
            }
        } else {
            throw UsageError{"unknown argument \"" + a + "\"."};
        }
    }
    if (r.command.empty()) {
        throw UsageError{"add, list, disable, enable, passwd or policy?"};
    }
    if (r.command == "add" && (!r.role || r.fullName.isEmpty() || !r.passwordStdin)) {
        throw UsageError{"add: --role, --full-name and --password-stdin are required."};
    }
    if (r.command == "passwd" && !r.passwordStdin) {
        throw UsageError{"passwd: --password-stdin is required."};
    }
    if (!r.source.archive.isEmpty() && !r.source.server.isEmpty()) {
        throw UsageError{std::string(kArchiveOrServer) + "."};
    }
    return r;
}

class CUsersTool {
  public:
    CUsersTool(const CTool& tool, CArchiveStore& store, const Request& request)
        : m_tool(tool), m_store(store), m_request(request) {}

    int Run() {
        if (m_request.command == "list") {
            return List();
        }
        const std::optional<QString> actor = Actor();
        if (!actor) {
            return m_exit;
        }
        const QString& name = m_request.name;
        if (m_request.command == "add") {
            const std::optional<std::string> hash = NewPasswordHash();
            if (!hash) {
                return m_exit;
            }
            Account account;
            account.name = name;
            account.fullName = m_request.fullName;
            account.role = *m_request.role;
            account.passwordHash = *hash;
            return Done(m_store.AddAccount(account, *actor));
        }
        if (m_request.command == "disable" || m_request.command == "enable") {
            return Done(m_store.SetAccountDisabled(name, m_request.command == "disable", *actor));
        }
        if (m_request.command == "passwd") {
            const std::optional<std::string> hash = NewPasswordHash();
            if (!hash) {
                return m_exit;
            }
            return Done(m_store.SetAccountPassword(
                name, *hash, *actor,
                m_expired ? QStringLiteral("the password had expired") : QString()));
        }
        return Policy(*actor);
    }

  private:
    int Done(bool ok) {
        if (!ok) {
            m_tool.Say(m_store.LastError().toStdString());
            return kExitFailed;
        }
        return kExitDone;
    }

    int List() {
        const std::optional<std::vector<Account>> accounts = m_store.ListAccounts();
        if (!accounts) {
            return Done(false);
        }
        const AccountPolicy policy = m_store.LoadPolicy();
        for (const Account& a : *accounts) {
            const char* state = a.disabled                         ? "disabled"
                                : a.failures >= policy.maxFailures ? "locked"
                                : PasswordExpired(policy, a, QDateTime::currentDateTimeUtc())
                                    ? "expired"
                                    : "active";
            std::printf("%s\t%s\t%s\t%s\t%d\n", OneLineField(a.name.toStdString()).c_str(),
                        OneLineField(a.fullName.toStdString()).c_str(), RoleName(a.role), state,
                        a.failures);
        }
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    }

    // Who makes the change: with no accounts yet, the operating-system user adding the first
    // admin; else the account --as names, signed in with the first line of standard input.
    std::optional<QString> Actor() {
        m_exit = kExitFailed;
        const std::optional<bool> any = m_store.HasAccounts();
        if (!any) {
            Done(false);
            return std::nullopt;
        }
        m_exit = kExitRefused;
        if (!*any) {
            if (m_request.command != "add" || m_request.role != Role::Admin) {
                m_tool.Say("there are no Velk accounts yet: the first one must be an admin "
                           "(add NAME --role admin).");
                return std::nullopt;
            }
            return OsActor();
        }
        if (m_request.as.isEmpty()) {
            m_tool.Say("this change takes an admin: give --as ADMIN and the admin's password on "
                       "the first line of standard input.");
            return std::nullopt;
        }
        Account account;
        const SignInResult result = m_store.SignIn(m_request.as, ReadStdinLine(), account);
        // An expired password still sets its own successor, and nothing else.
        m_expired = result == SignInResult::Expired && m_request.command == "passwd" &&
                    account.name == m_request.name;
        if (m_expired) {
            m_expiredHash = account.passwordHash;
        }
        if (result != SignInResult::Ok && !m_expired) {
            m_tool.Say((result == SignInResult::Failed ? m_store.LastError()
                                                       : SignInMessage(result, m_request.as))
                           .toStdString());
            return std::nullopt;
        }
        const bool own = m_request.command == "passwd" && account.name == m_request.name;
        if (!own && !RoleAllows(account.role, Permission::ManageUsers)) {
            m_tool.Say(m_request.as.toStdString() + " is not an admin; only an admin manages "
                                                    "users.");
            return std::nullopt;
        }
        return account.name;
    }

    std::optional<std::string> NewPasswordHash() {
        m_exit = kExitRefused;
        const std::string password = ReadStdinLine();
        const std::string problem = PasswordProblem(m_store.LoadPolicy(), password);
        if (!problem.empty()) {
            m_tool.Say(problem);
            return std::nullopt;
        }
        if (m_expired && PasswordMatches(m_expiredHash, password)) {
            m_tool.Say(ExpiredPasswordReused());
            return std::nullopt;
        }
        std::optional<std::string> hash = HashPassword(password);
        if (!hash) {
            m_exit = kExitFailed;
            m_tool.Say("the password could not be hashed (too little memory).");
        }
        return hash;
    }

    int Policy(const QString& actor) {
        AccountPolicy policy = m_store.LoadPolicy();
        const Request& r = m_request;
        const bool change = r.minLength || r.lettersAndDigits || r.maxFailures ||
                            r.idleLockMinutes || r.maxPasswordDays;
        policy.minLength = r.minLength.value_or(policy.minLength);
        policy.lettersAndDigits = r.lettersAndDigits.value_or(policy.lettersAndDigits);
        policy.maxFailures = r.maxFailures.value_or(policy.maxFailures);
        policy.idleLockMinutes = r.idleLockMinutes.value_or(policy.idleLockMinutes);
        policy.maxPasswordDays = r.maxPasswordDays.value_or(policy.maxPasswordDays);
        if (change && !m_store.StorePolicy(policy, actor)) {
            return Done(false);
        }
        std::printf("min-length\t%d\nletters-and-digits\t%s\nmax-failures\t%d\n"
                    "idle-lock-minutes\t%d\nmax-password-days\t%d\n",
                    policy.minLength, policy.lettersAndDigits ? "yes" : "no", policy.maxFailures,
                    policy.idleLockMinutes, policy.maxPasswordDays);
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    }

    const CTool& m_tool;
    CArchiveStore& m_store;
    const Request& m_request;
    int m_exit = kExitFailed;
    bool m_expired = false; // the --as user renews their own expired password
    std::string m_expiredHash;
};

} // namespace

int main(int argc, char** argv) {
    PrepareTool();
    QCoreApplication app(argc, argv);
    const CTool tool("velk-users", kUsage);
    Request request;
    if (const std::optional<int> done =
            tool.ReadRequest(request, [&] { return ParseArguments(argc, argv); })) {
        return *done;
    }
    CArchiveStore store;
    std::string error;
    // Accounts live in the archive the runs are in; it is made when there is none yet.
    if (!OpenRunSource(store, request.source, error,
                       request.command == "list" ? ArchiveAccess::Read : ArchiveAccess::Write)) {
        tool.Say(error);
        return kExitFailed;
    }
    return CUsersTool(tool, store, request).Run();
}
