// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunDocument.h"

#include <QString>

#include <optional>

class CArchiveStore;

// The archived run of that id as a document: its details, readings, method and results, and
// signatures where the archive keeps them. nullopt with error when it cannot be read.
std::optional<RunDocument> LoadRunDocument(CArchiveStore& store, qint64 id, QString& error);

// The fingerprint and signatures (void ones marked) of an archived run into the document; false,
// with the store's LastError, when they cannot be read.
bool FillRunSignatures(CArchiveStore& store, qint64 id, RunDocument& document);

struct ImportOutcome {
    qint64 id = 0;
    bool added = false; // false: the archive held a run of this uid already, left as it was
};

// Puts the document's run into the archive under its own uid, with its readings exactly as they
// are, its end, its method (where the archive lacks that version) and its results; retired where
// the document says it was. Its readings must match the document's fingerprint; its signatures
// are not taken in (see RunDocument). A run whose uid the archive holds already is not touched:
// importing twice adds nothing. On a failure nothing of the run stays behind.
std::optional<ImportOutcome> ImportRunDocument(CArchiveStore& store, const RunDocument& document,
                                               QString& error);
