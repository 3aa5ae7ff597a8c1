// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchivedReport.h"
#include "CommandLine.h"
#include "MethodResults.h"

#include <optional>
#include <string>
#include <vector>

// A method as --method names it, and where its reference files are looked for.
struct LoadedMethod {
    Method method;
    std::string folder; // the method file's folder; empty for a method from the archive
};

// --method FILE or NAME: an existing file is read as a method file; anything else is a method
// of that name (or uid) in the archive that archive names (its id is not used). Nullopt after
// telling why.
std::optional<LoadedMethod> LoadMethod(const CTool& tool, const std::string& fileOrName,
                                       const RunSource& archive);

// The reference curves of the method's golden-band results: a run from the same archive, or a
// data file (relative to the method file's folder). One that cannot be read carries why.
std::vector<ReferenceCurve> ReadReferences(const CTool& tool, const LoadedMethod& method,
                                           const RunSource& archive);
