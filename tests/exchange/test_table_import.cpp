// SPDX-License-Identifier: GPL-3.0-or-later
// Tables in the layouts rheometer software commonly exports, written here by hand, read
// through import profiles into runs.
#include "ExchangeTestSupport.h"
#include "TableImport.h"

#include <QString>

#include <cmath>

namespace {

// text as UTF-16LE with its byte-order mark, as Windows programs write "Unicode" text.
std::string Utf16Le(const QString& text) {
    std::string bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
    }
    return bytes;
}

ImportProfile Profile(const char* json) {
    ExchangeError error;
    const std::optional<ImportProfile> profile = ImportProfileFromJson(json, error);
    EXPECT_TRUE(profile) << error.Text();
    return profile.value_or(ImportProfile{});
}

const QDateTime kTaken(QDate(2026, 11, 3), QTime(14, 5), Qt::UTC);

// Tab-separated, decimal comma, UTF-16 with a title block, a header row and a unit row; the
// columns found by their headings. Guards the decoding, the comma and the heading lookup.
TEST(TableImport, TabSeparatedDecimalCommaUtf16) {
    const QString text =
        QString::fromUtf8("Sample:\tHoney B\r\n"
                          "Measuring system:\tcoaxial cylinder\r\n"
                          "\r\n"
                          "Point\tShear rate\tShear stress\tViscosity\tTime\tTemperature\r\n"
                          "\t[1/s]\t[Pa]\t[mPa·s]\t[s]\t[°C]\r\n"
                          "1\t1,000\t0,5120\t512,0\t10,0\t25,01\r\n"
                          "2\t10,00\t5,1300\t513,0\t20,0\t25,02\r\n"
                          "3\t100,0\t51,500\t515,0\t30,5\t24,98\r\n");
    const ImportProfile profile = Profile(R"({"name": "Lab B rotational", "encoding": "utf-16",
        "separator": "tab", "decimal": ",",
        "columns": {"d": {"header": "Shear rate"}, "tau": {"header": "shear stress"},
                    "time": {"header": "Time"}, "temperature": {"header": "Temperature"}}})");
    std::string error;
    const std::optional<RunDocument> run =
        ImportTable(Utf16Le(text), "honey-b.txt", kTaken, profile, error);
    ASSERT_TRUE(run) << error;
    const std::vector<ArchivedSample>& s = run->run.samples;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].d, 1.0);
    EXPECT_EQ(s[0].tau, 0.512);
    EXPECT_EQ(s[2].d, 100.0);
    EXPECT_EQ(s[2].tau, 51.5);
    EXPECT_EQ(s[1].ratio, 5.13 / 10.0);
    EXPECT_EQ(s[2].tMs, 30500);
    EXPECT_EQ(s[2].tempC, 24.98);
    EXPECT_EQ(s[0].rawTau, 0);
    const RunInfo& info = run->run.summary.info;
    EXPECT_EQ(info.sample, "honey-b");
    EXPECT_EQ(info.originKind, "table");
    EXPECT_EQ(info.originFile, "honey-b.txt");
    EXPECT_EQ(info.originProfile, "Lab B rotational");
    EXPECT_EQ(info.originSha256.size(), 64);
    EXPECT_EQ(info.startedUtc, kTaken);
    EXPECT_EQ(run->run.summary.endedUtc, kTaken.addMSecs(30500));
}

// Semicolon-separated Latin-1 with quoted headings, D in 1/min and the viscosity in cP instead
// of the stress; columns by number. Guards the unit conversion and tau = eta * D.
TEST(TableImport, SemicolonSeparatedLatin1WithViscosity) {
    const std::string text = "\"Meas. Pts.\";\"Shear Rate\";\"Viscosity\";\"Temp.\"\r\n"
                             ";\"[1/min]\";\"[cP]\";\"[\xB0"
                             "C]\"\r\n"
                             "1;60;1200;20.0\r\n"
                             "2;600;1100;20.1\r\n"
                             "3;6000;1000;20.1\r\n";
    const ImportProfile profile = Profile(R"({"name": "cone-plate cP", "encoding": "latin-1",
        "separator": ";", "columns": {"d": {"column": 2, "unit": "1/min"},
                                       "eta": {"column": 3, "unit": "cP"},
                                       "temperature": {"column": 4}}})");
    std::string error;
    const std::optional<RunDocument> run = ImportTable(text, "batch.csv", kTaken, profile, error);
    ASSERT_TRUE(run) << error;
    const std::vector<ArchivedSample>& s = run->run.samples;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_DOUBLE_EQ(s[0].d, 1.0);
    EXPECT_DOUBLE_EQ(s[0].ratio, 1.2);
    EXPECT_DOUBLE_EQ(s[0].tau, 1.2);
    EXPECT_DOUBLE_EQ(s[2].d, 100.0);
    EXPECT_DOUBLE_EQ(s[2].tau, 100.0);
    EXPECT_EQ(s[1].tempC, 20.1);
    EXPECT_EQ(s[1].tMs, 0) << "no time column";
}

// Several header blocks, one per interval of the test (up, then down): the blocks of numbers
// are told apart, and the profile picks the curve's.
TEST(TableImport, SeveralHeaderBlocksAndTheChosenOnes) {
    const std::string text = "Project: QC release\n"
                             "Interval 1: ramp up\n"
                             "Time [s],Shear rate [1/s],Shear stress [Pa]\n"
                             "1,1,2.5\n"
                             "2,10,7.5\n"
                             "3,100,30\n"
                             "Interval 2: ramp down\n"
                             "Time [s],Shear rate [1/s],Shear stress [Pa]\n"
                             "4,100,29\n"
                             "5,10,7\n"
                             "6,1,2.25\n";
    const char* base = R"({"name": "intervals", "skip_rows": 1,
        "columns": {"d": {"header": "Shear rate [1/s]"}, "tau": {"header": "Shear stress [Pa]"},
                    "time": {"header": "Time [s]"}}%s})";
    std::string error;
    char json[512];
    std::snprintf(json, sizeof json, base, "");
    std::optional<RunDocument> all = ImportTable(text, "qc.csv", kTaken, Profile(json), error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->run.samples.size(), 6u);
    std::snprintf(json, sizeof json, base, ", \"blocks\": [2]");
    std::optional<RunDocument> down = ImportTable(text, "qc.csv", kTaken, Profile(json), error);
    ASSERT_TRUE(down) << error;
    ASSERT_EQ(down->run.samples.size(), 3u);
    EXPECT_EQ(down->run.samples[0].d, 100.0);
    EXPECT_EQ(down->run.samples[0].tMs, 4000);
    EXPECT_EQ(down->run.samples[2].tau, 2.25);
    EXPECT_NE(down->run.summary.info.uid, all->run.summary.info.uid)
        << "another profile is another run";
    std::snprintf(json, sizeof json, base, ", \"blocks\": [3]");
    EXPECT_FALSE(ImportTable(text, "qc.csv", kTaken, Profile(json), error));
    EXPECT_NE(error.find("2 block(s)"), std::string::npos) << error;
}

// An imported run goes into the archive like any other, once, and leaves it as a run document
// that names where it came from.
TEST(TableImport, ImportedRunIsArchivedOnceAndExportedWithItsOrigin) {
    TempDir dir;
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(dir.File("runs.sqlite")));
    const std::string text = "D;tau\n1;2\n2;3\n";
    const ImportProfile profile = Profile(
        R"({"name": "p", "separator": ";", "columns": {"d": {"column": 1}, "tau": {"column": 2}}})");
    std::string error;
    const std::optional<RunDocument> run = ImportTable(text, "t.csv", kTaken, profile, error);
    ASSERT_TRUE(run) << error;
    QString why;
    const std::optional<ImportOutcome> first = ImportRunDocument(store, *run, why);
    ASSERT_TRUE(first && first->added) << why.toStdString();
    const std::optional<ImportOutcome> again =
        ImportRunDocument(store, *ImportTable(text, "t.csv", kTaken, profile, error), why);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->added);
    const std::optional<RunDocument> back = LoadRunDocument(store, first->id, why);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->run.summary.info.originSha256, run->run.summary.info.originSha256);
    ExchangeError fault;
    const std::optional<RunDocument> read = RunDocumentFromJson(RunDocumentToJson(*back), fault);
    ASSERT_TRUE(read) << fault.Text();
    EXPECT_EQ(read->run.summary.info.originFile, "t.csv");
    EXPECT_EQ(read->run.samples.size(), 2u);
}

// A profile that cannot be right is refused at its field, before any table is read.
TEST(TableImport, BadProfilesNameTheField) {
    const struct {
        const char* json;
        const char* path;
    } cases[] = {
        {R"({"name": "x", "columns": {"tau": {"column": 2}}})", "/columns"},
        {R"({"name": "x", "columns": {"d": {"column": 1}}})", "/columns"},
        {R"({"name": "x", "columns": {"d": {"column": 0}, "tau": {"column": 2}}})",
         "/columns/d/column"},
        {R"({"name": "x", "columns": {"d": {"column": 1, "unit": "rpm"}, "tau": {"column": 2}}})",
         "/columns/d/unit"},
        {R"({"name": "x", "columns": {"d": {"column": 1}, "tau": {"column": 2, "unit": "bar"}}})",
         "/columns/tau/unit"},
        {R"({"name": "x", "columns": {"d": {"column": 1, "header": "D"}, "tau": {"column": 2}}})",
         "/columns/d"},
        {R"({"name": "x", "encoding": "utf-32", "columns": {}})", "/encoding"},
        {R"({"name": "x", "separator": ",", "decimal": ",", "columns": {}})", "/decimal"},
        {R"({"name": "x", "separator": "::", "columns": {}})", "/separator"},
        {R"({"name": "x", "columns": {"viscosity": {"column": 1}}})", "/columns/viscosity"},
        {R"({"columns": {}})", ""},
    };
    for (const auto& c : cases) {
        ExchangeError error;
        EXPECT_FALSE(ImportProfileFromJson(c.json, error)) << c.json;
        EXPECT_EQ(error.path, c.path) << c.json << ": " << error.Text();
    }
}

// A profile written and read back is the same profile: the file labs share.
TEST(TableImport, ProfileSurvivesARoundTrip) {
    const ImportProfile profile = Profile(R"({"name": "Lab B", "encoding": "utf-16",
        "separator": "tab", "decimal": ",", "skip_rows": 2,
        "columns": {"d": {"header": "Shear rate", "unit": "1/min"}, "eta": {"column": 4, "unit": "mPa.s"}},
        "blocks": [1, 3]})");
    const std::string once = ImportProfileToJson(profile);
    EXPECT_EQ(ImportProfileToJson(Profile(once.c_str())), once);
    EXPECT_NE(once.find("\"tab\""), std::string::npos);
}

// Text that is not in the profile's encoding, or a table with nothing numeric, is said so.
TEST(TableImport, WrongTablesAreRefusedWithAReason) {
    const ImportProfile profile =
        Profile(R"({"name": "p", "columns": {"d": {"column": 1}, "tau": {"column": 2}}})");
    std::string error;
    EXPECT_FALSE(ImportTable("\xFF\xFE\x31\x00", "x.csv", kTaken, profile, error));
    EXPECT_NE(error.find("utf-8"), std::string::npos) << error;
    EXPECT_FALSE(ImportTable("a,b\nc,d\n", "x.csv", kTaken, profile, error));
    EXPECT_NE(error.find("no row"), std::string::npos) << error;
    const ImportProfile named =
        Profile(R"({"name": "p", "columns": {"d": {"header": "Rate"}, "tau": {"column": 2}}})");
    EXPECT_FALSE(ImportTable("x,y\n1,2\n", "x.csv", kTaken, named, error));
    EXPECT_NE(error.find("\"Rate\""), std::string::npos) << error;
}

// A temperature column written with the other decimal mark than the profile's: the run was
// imported without its temperatures and nothing said so. Now it is refused, naming the row and
// the cell; an empty cell stays a sample without a temperature.
TEST(TableImport, MappedTemperatureThatDoesNotParseIsRefused) {
    const ImportProfile profile = Profile(R"({"name": "p", "separator": ";", "decimal": ".",
        "columns": {"d": {"column": 1}, "tau": {"column": 2}, "temperature": {"column": 3}}})");
    std::string error;
    EXPECT_FALSE(ImportTable("1;5;25.01\n10;50;25,02\n", "x.csv", kTaken, profile, error));
    EXPECT_EQ(error, "row 2: the temperature column holds \"25,02\", which is not a number with "
                     "the profile's decimal mark '.'");

    const std::optional<RunDocument> gap =
        ImportTable("1;5;25.01\n10;50;\n", "x.csv", kTaken, profile, error);
    ASSERT_TRUE(gap) << error;
    EXPECT_EQ(gap->run.samples[0].tempC, 25.01);
    EXPECT_TRUE(std::isnan(gap->run.samples[1].tempC));
    EXPECT_EQ(gap->run.summary.info.tempSource, "typed");

    const std::optional<RunDocument> none =
        ImportTable("1;5;\n10;50;\n", "x.csv", kTaken, profile, error);
    ASSERT_TRUE(none) << error;
    EXPECT_EQ(none->run.summary.info.tempSource, "none") << "no sample has a temperature";
}

} // namespace
