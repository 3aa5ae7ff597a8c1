// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveTypes.h"

#include "Conversion.h"
#include "Instrument.h"

#include <algorithm>

namespace {
constexpr const char* kEndReasonNames[] = {"time", "stopped", "capacity", "instrument_lost",
                                           "interrupted"};
} // namespace

const char* EndReasonName(EndReason reason) {
    return kEndReasonNames[static_cast<int>(reason)];
}

std::optional<EndReason> ParseEndReason(const QString& name) {
    for (int i = 0; i < 5; ++i) {
        if (name == QLatin1String(kEndReasonNames[i])) {
            return static_cast<EndReason>(i);
        }
    }
    return std::nullopt;
}

// The stored bits are run control's marks, so a stored run counts its problems as a live one.
static_assert(kFlagTauOutOfRange == kTauOutOfRange && kFlagDOutOfRange == kDOutOfRange);

int SampleFlags(std::uint16_t rawTau, std::uint16_t rawD) {
    return OutOfRangeFlags(rawTau, rawD);
}

QString FormatUtc(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<QDateTime> ParseUtc(const QString& text) {
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toUTC();
}

int RangeMultiplier(int index) {
    return index <= 0 ? 1 : index == 1 ? 10 : 100;
}

int RangeFromMultiplier(int multiplier) {
    return multiplier >= 100 ? 2 : multiplier >= 10 ? 1 : 0;
}

QString HeadName(int head) {
    const std::string_view name = kHeads[std::clamp(head, 0, kHeadCount - 1)].name;
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

int HeadFromName(const QString& name) {
    return HeadIndex(name.toStdString()).value_or(0);
}
