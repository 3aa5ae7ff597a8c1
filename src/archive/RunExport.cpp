// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunExport.h"

#include "Reduction.h"
#include "VelkDoc.h"

#include <algorithm>
#include <memory>

void ThinRun(const RunData& run, double dThreshold, double tauThreshold, CVelkDoc& doc) {
    // A document holds no more than a run can take.
    const int count = static_cast<int>(std::min<std::size_t>(run.samples.size(), kCapacity));
    std::vector<double> d(count);
    std::vector<double> tau(count);
    std::vector<double> ratio(count);
    for (int i = 0; i < count; ++i) {
        d[i] = run.samples[i].d;
        tau[i] = run.samples[i].tau;
        ratio[i] = run.samples[i].ratio;
    }
    ReduceData(d.data(), tau.data(), ratio.data(), count, dThreshold, tauThreshold, doc);
}

bool ExportRun(const RunData& run, double dThreshold, double tauThreshold, const std::string& path,
               std::string& error) {
    // The document is large (three arrays of kCapacity doubles).
    auto doc = std::make_unique<CVelkDoc>();
    ThinRun(run, dThreshold, tauThreshold, *doc);
    return doc->OnSaveDocument(path, &error);
}
