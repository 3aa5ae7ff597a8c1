// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveRecords.h"
#include "ArchiveTypes.h"
#include "Method.h"
#include "MethodResults.h"

#include <optional>
#include <string>
#include <vector>

// A run as it leaves one archive and enters another, or a LIMS: its details, every reading with
// its raw words, the method it was taken by and its results. Written as JSON (docs/exchange.md,
// docs/run.schema.json); reading one refuses anything the schema refuses, naming the field.

// The document's own version: a reader refuses a newer one rather than dropping what it adds.
inline constexpr int kRunDocumentVersion = 1;

struct RunDocument {
    RunData run;
    // The method's definition where the archive holds it; the run's method uid and version are
    // in run.summary.info either way.
    std::optional<Method> method;
    std::vector<ResultValue> results;
    // Said about the run for people; written on export, not read back (they follow from it).
    std::vector<std::string> warnings;
    // The run's fingerprint and its signatures, void ones marked, as the archive it left keeps
    // them. Only the fingerprint is taken in: a signature belongs to the audit trail of the
    // archive it was given in, so an import checks the readings against the fingerprint and
    // leaves the signatures in the document. Whether the run was retired is in run.summary.
    std::vector<Signature> signatures;
    std::string fingerprint;
};

// The first fault of a run document or an import profile: its JSON pointer
// ("/readings/12/raw_d", "" for the whole) and what is wrong there.
struct ExchangeError {
    std::string path;
    std::string message;
    std::string Text() const; // "/readings/12/raw_d: must be a whole number of at least 0"
};

// The document as JSON, indented, UTF-8. Numbers are written so that they read back to the same
// bits whatever the locale.
std::string RunDocumentToJson(const RunDocument& document);
// Reads a document; nullopt with error at the first fault.
std::optional<RunDocument> RunDocumentFromJson(const std::string& text, ExchangeError& error);

// What a reader sees first about a run: out-of-range readings, the temperature, an unusual end.
std::vector<std::string> RunWarnings(const RunData& run);

// The LIMS table: a header row, then one row per result of each run. UTF-8, ',' between
// fields, '.' as the decimal point whatever the locale, CR LF line ends.
inline constexpr const char* kLimsCsvHeader =
    "run_uid,sample,method,method_version,result,value,unit,low,high,pass,verdict,ended_utc,"
    "operator";
std::string FormatLimsCsv(const std::vector<RunDocument>& documents);
