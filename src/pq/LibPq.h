// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libpq-fe.h>

#include <QString>

// The few libpq calls Velk makes itself, looked up in the library the first time one is needed.
// Linked, libpq and the TLS, Kerberos and LDAP libraries under it were loaded and relocated at
// every start, about a tenth of the window's memory, though only a lab server's archive uses
// them; Qt's PostgreSQL driver loads the same library when it connects.
struct LibPq {
    decltype(&PQconninfoParse) conninfoParse = nullptr;
    decltype(&PQconninfoFree) conninfoFree = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
    decltype(&PQsocket) socket = nullptr;
};

// The library's calls, loaded once for the whole process; nullptr when libpq cannot be loaded,
// with the reason in error.
const LibPq* LoadLibPq(QString* error = nullptr);
