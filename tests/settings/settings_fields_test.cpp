// The field table and setting fields from text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_fields.h"
#include "settings/settings_test_helper.h"

using namespace settings_test;

namespace {

// Maps the record's own field-type enum onto the helper's FieldType, so the two independently
// written tables can be compared value by value. The return after the switch is reached only if
// `t` holds a value outside the four listed enumerators, and it gives every path a result.
FieldType expectedType(SettingFieldType t) {
    switch (t) {
        case SettingFieldType::Float32:
            return F32;
        case SettingFieldType::Int32:
            return I32;
        case SettingFieldType::Bool8:
            return B8;
        case SettingFieldType::Utf16:
            return U16;
    }
    return F32;
}

// Starts from a value-initialised, all-zero record and writes the factory values into it. Unlike
// settingsBlock(), this leaves the process record and its generation counter alone, so every case
// below starts from the same bytes without any shared state.
FluidSettings factoryRecord() {
    FluidSettings s{};
    writeFactoryDefaults(s);
    return s;
}

}  // namespace

// Compares the two tables index by index, so the field table must list its fields in the same
// order as expectedFields(), which is offset order. The size is asserted first so that indexing
// either vector cannot run past its end.
TEST(SettingFieldTable, MatchesTheExpectedLayout) {
    const auto table = settingFieldTable();
    ASSERT_EQ(table.size(), expectedFields().size());
    for (size_t i = 0; i < table.size(); ++i) {
        const ExpectedField& e = expectedFields()[i];
        const SettingField& f = table[i];
        // STREQ compares the characters, not the pointers, so the names only need to match as
        // text.
        EXPECT_STREQ(f.name, e.name);
        EXPECT_EQ(f.offset, e.offset) << e.name;
        EXPECT_EQ(expectedType(f.type), e.type) << e.name;
        EXPECT_EQ(f.count, e.count) << e.name;
    }
}

TEST(SettingFieldTable, LookupFindsEveryNameExactly) {
    // Checks pointer identity: each lookup must return the table's own entry. If two entries
    // shared a name, one of them could not be returned, so this also catches duplicate names.
    for (const SettingField& f : settingFieldTable()) EXPECT_EQ(findSettingField(f.name), &f) << f.name;
    EXPECT_EQ(findSettingField("DomX"), nullptr) << "names are case-sensitive";
    // "dom" is a prefix of domX, domY and domZ. Refusing it shows the lookup matches whole names
    // only, never a prefix.
    EXPECT_EQ(findSettingField("dom"), nullptr);
    EXPECT_EQ(findSettingField(""), nullptr);
}

// The request set must match exactly; objExportPath is a text, yet it still counts as a Request.
// The status and setting lists are spot checks that mix kinds: ints, floats, switches, texts and
// an array.
TEST(SettingFieldTable, RolesOfRequestsAndStatus) {
    std::set<std::string> requests;
    for (const SettingField& f : settingFieldTable())
        if (f.role == SettingFieldRole::Request) requests.insert(f.name);
    EXPECT_EQ(requests, (std::set<std::string>{"resetRequest", "ramCacheClearRequest", "explodeRequest",
                                               "fillFromObjectRequest", "snowpackRequest", "objExportRequest",
                                               "objExportPath"}));
    for (const char* status : {"gpuTempC", "holdText", "vramHold", "particleCount", "stepMs", "surfaceMs",
                               "noticeText", "crushLost"})
        EXPECT_EQ(findSettingField(status)->role, SettingFieldRole::Status) << status;
    for (const char* setting :
         {"domX", "cacheStem", "channelRampMax", "rampChannel", "liveRun", "ticksPerFrame"})
        EXPECT_EQ(findSettingField(setting)->role, SettingFieldRole::Setting) << setting;
}

// A single row of the text-setter table. `check` inspects the record after a successful call.
struct TextCase {
    const char* name;
    const char* value;
    std::function<bool(const FluidSettings&)> check;  // null: the call must fail
};

// Each case gets a fresh factory record. A refused value must report failure, fill in an error
// text and leave every byte of the record as it was.
TEST(SetSettingFromText, AcceptsValidValuesAndRejectsBadOnesWithoutChangingTheRecord) {
    // cacheStem holds 260 UTF-16 units. 300 characters cannot fit, while 259 characters leave
    // exactly one unit for the terminator.
    const std::string longText(300, 'a');
    const std::string fitsText(259, 'b');
    // Accepted cases: surrounding blanks, a leading '+' and exponents; float underflow rounding to
    // zero; INT32_MIN; switches as 0/1/true/false; one array element by "[i]" leaving its
    // neighbours alone; and a whole array whose values are separated by commas, blanks or tabs.
    // holdText is a Status field, yet this setter still writes it, converting two- and four-byte
    // UTF-8 into UTF-16 (the emoji becomes a surrogate pair). Refused cases: NaN and infinity;
    // 1e50, which is past float's largest value; indexing a scalar or a text; fractions, hex and
    // values beyond int32 in an int field; switch values other than 0/1/true/false; a wrong count
    // of array values; a bad or out-of-range index; over-long text; and malformed UTF-8.
    const std::vector<TextCase> cases = {
        {"domX", "500", [](const FluidSettings& s) { return s.domX == 500.0f; }},
        {"domX", " -12.5e1 ", [](const FluidSettings& s) { return s.domX == -125.0f; }},
        {"gravity", "+3", [](const FluidSettings& s) { return s.gravity == 3.0f; }},
        // Too small for a float: it rounds as float arithmetic would (to 0 here), not "not finite".
        {"gravity", "1e-46", [](const FluidSettings& s) { return s.gravity == 0.0f; }},
        {"gravity", "-1e-400", [](const FluidSettings& s) { return s.gravity == 0.0f; }},
        {"resolution", "128", [](const FluidSettings& s) { return s.resolution == 128; }},
        {"maxParticles", "-2147483648", [](const FluidSettings& s) { return s.maxParticles == INT32_MIN; }},
        {"gridShow", "1", [](const FluidSettings& s) { return s.gridShow == 1; }},
        {"rk2", "false", [](const FluidSettings& s) { return s.rk2 == 0; }},
        {"wwEnable", "0", [](const FluidSettings& s) { return s.wwEnable == 0; }},
        {"fireOn", "true", [](const FluidSettings& s) { return s.fireOn == 1; }},
        {"channelRampMax[2]", "75",
         [](const FluidSettings& s) { return s.channelRampMax[2] == 75.0f && s.channelRampMax[1] == 1.0f; }},
        {"channelRampMax", "1, 2,3 4\t5",
         [](const FluidSettings& s) {
             return s.channelRampMax[0] == 1 && s.channelRampMax[1] == 2 && s.channelRampMax[2] == 3 &&
                    s.channelRampMax[3] == 4 && s.channelRampMax[4] == 5;
         }},
        {"facesById[17]", "9",
         [](const FluidSettings& s) { return s.facesById[17] == 9 && s.facesById[16] == 0; }},
        {"cacheStem", "C:/caches/wave_",
         [](const FluidSettings& s) { return std::u16string(s.cacheStem) == u"C:/caches/wave_"; }},
        {"cacheStem", "", [](const FluidSettings& s) { return s.cacheStem[0] == 0; }},
        {"cacheStem", fitsText.c_str(),
         [](const FluidSettings& s) { return s.cacheStem[258] == u'b' && s.cacheStem[259] == 0; }},
        {"holdText", "caf\xC3\xA9 \xF0\x9F\x98\x80",
         [](const FluidSettings& s) { return std::u16string(s.holdText) == u"caf\u00E9 \U0001F600"; }},
        // failures
        {"nope", "1", nullptr},
        {"DomX", "1", nullptr},
        {"domX", "abc", nullptr},
        {"domX", "", nullptr},
        {"domX", "1.5x", nullptr},
        {"domX", "nan", nullptr},
        {"domX", "inf", nullptr},
        {"domX", "1e50", nullptr},
        {"domX", "1e400", nullptr},
        {"domX[0]", "1", nullptr},
        {"resolution", "1.5", nullptr},
        {"resolution", "2147483648", nullptr},
        {"resolution", "0x10", nullptr},
        {"rk2", "2", nullptr},
        {"rk2", "yes", nullptr},
        {"channelRampMax", "1 2 3", nullptr},
        {"channelRampMax", "1 2 3 4 5 6", nullptr},
        {"channelRampMax", "1 2 x 4 5", nullptr},
        {"channelRampMax[5]", "1", nullptr},
        {"channelRampMax[-1]", "1", nullptr},
        {"channelRampMax[1", "1", nullptr},
        {"channelRampMax[]", "1", nullptr},
        {"cacheStem", longText.c_str(), nullptr},
        {"cacheStem[0]", "a", nullptr},
        {"cacheStem", "\xFF\xFE", nullptr},
        {"cacheStem", "\xC0\xAF", nullptr},      // overlong '/'
        {"cacheStem", "\xED\xA0\x80", nullptr},  // a surrogate
        {"cacheStem", "ab\xE2\x82", nullptr},    // cut sequence
    };
    for (const TextCase& c : cases) {
        FluidSettings s = factoryRecord();
        // The snapshot is taken before the call. For "1 2 x 4 5" this proves the setter parses
        // everything before it writes anything, so the first two elements must stay at their
        // factory values.
        const std::vector<uint8_t> before = recordBytes(s);
        std::string error;
        const bool ok = setSettingFieldFromText(s, c.name, c.value, &error);
        if (c.check) {
            EXPECT_TRUE(ok) << c.name << "=" << c.value << ": " << error;
            EXPECT_TRUE(c.check(s)) << c.name << "=" << c.value;
        } else {
            EXPECT_FALSE(ok) << c.name << "=" << c.value;
            // Every failure path must fill `error`; an empty string would mean the caller gets no
            // reason.
            EXPECT_FALSE(error.empty()) << c.name;
            EXPECT_EQ(recordBytes(s), before) << c.name << "=" << c.value << " changed the record";
        }
    }
}

// Only the four bytes of wwMax may change. For example, 123456 = 0x0001E240, so offset 696 must
// read 40 E2 01 00, and every other byte must equal its factory value. A null error pointer must
// be accepted on success.
TEST(SetSettingFromText, ChangesOnlyTheNamedField) {
    FluidSettings s = factoryRecord();
    std::vector<uint8_t> expected = recordBytes(s);
    ASSERT_TRUE(setSettingFieldFromText(s, "wwMax", "123456", nullptr));
    putLE32(expected, 696, 123456);
    EXPECT_EQ(recordBytes(s), expected);
}

// The same `error` string is reused across calls; each failure must write text that names the
// setting and quotes the bad value. A null value fails with a message, and a null name with a null
// error pointer must fail without touching either.
TEST(SetSettingFromText, ErrorTextsNameTheProblem) {
    FluidSettings s = factoryRecord();
    std::string error;
    EXPECT_FALSE(setSettingFieldFromText(s, "domZZ", "1", &error));
    EXPECT_NE(error.find("unknown setting \"domZZ\""), std::string::npos) << error;
    EXPECT_FALSE(setSettingFieldFromText(s, "resolution", "big", &error));
    EXPECT_NE(error.find("resolution"), std::string::npos) << error;
    EXPECT_NE(error.find("big"), std::string::npos) << error;
    EXPECT_FALSE(setSettingFieldFromText(s, "domX", nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(setSettingFieldFromText(s, nullptr, "1", nullptr));
}

// Starts each field from an all-zero record and writes 1 into every element. This shows that the
// name reaches the right type and offset; for example, facesById takes eighteen ones and fills
// bytes 4848..4919. Texts are skipped.
TEST(SetSettingFromText, EveryNumericFieldCanBeSetByName) {
    // Each field takes a value by its own name and lands at its own offset.
    for (const ExpectedField& e : expectedFields()) {
        if (e.type == U16) continue;
        FluidSettings s{};
        std::string value;
        // Builds count blank-separated ones; for channelRampMax (count 5) this gives "1 1 1 1 1".
        for (uint32_t i = 0; i < e.count; ++i) value += (i ? " 1" : "1");
        ASSERT_TRUE(setSettingFieldFromText(s, e.name, value.c_str(), nullptr)) << e.name;
        // Reads through raw bytes with memcpy, so the check relies on the helper's offsets rather
        // than on the struct's member names.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&s);
        for (uint32_t i = 0; i < e.count; ++i) {
            if (e.type == F32) {
                float v;
                std::memcpy(&v, raw + e.offset + 4 * i, 4);
                EXPECT_EQ(v, 1.0f) << e.name;
            } else if (e.type == I32) {
                int32_t v;
                std::memcpy(&v, raw + e.offset + 4 * i, 4);
                EXPECT_EQ(v, 1) << e.name;
            } else {
                EXPECT_EQ(raw[e.offset + i], 1) << e.name;
            }
        }
    }
}

// Works on the single process record. Resetting before and after keeps the lazy-default and
// generation state from leaking into other tests.
TEST(SetSettingFromText, ExportedSetterWritesTheProcessRecord) {
    resetSettingsProcessState();
    // The exported entry returns 1 on success and 0 on refusal, not a bool.
    EXPECT_EQ(pfxSetSettingByName("domY", "321"), 1);
    EXPECT_EQ(settingsBlock().domY, 321.0f);
    // domX is 200 in the factory table. Seeing it here means the first write triggered the lazy
    // defaults instead of writing into a zero record.
    EXPECT_EQ(settingsBlock().domX, 200.0f) << "the lazy defaults ran before the override";
    // A refused value must leave the earlier 321 in place.
    EXPECT_EQ(pfxSetSettingByName("domY", "x"), 0);
    EXPECT_EQ(settingsBlock().domY, 321.0f);
    resetSettingsProcessState();
}

// The host program's list of the fields it may write: every setting and request by its name in
// table order, no status value or reserved word, a name that does not fit refused, and the end.
TEST(SettingFieldTable, ExportedWritableNamesAreTheSettingsAndRequests) {
    // pfxWritableSettingName takes a table index. It returns 1 and copies the name for Setting and
    // Request rows, 0 for Status rows and for a name that does not fit, and -1 for an index
    // outside the table.
    const auto table = settingFieldTable();
    char name[256];
    for (size_t i = 0; i < table.size(); ++i) {
        const bool writable =
            table[i].role == SettingFieldRole::Setting || table[i].role == SettingFieldRole::Request;
        ASSERT_EQ(pfxWritableSettingName(int(i), name, int(sizeof name)), writable ? 1 : 0) << table[i].name;
        if (writable) {
            EXPECT_STREQ(name, table[i].name);
        }
    }
    // Converts the entry pointer back to its table index. "resolution" needs 11 bytes including
    // its terminator, so a 4-byte buffer is refused with 0 rather than truncated.
    const int resolution = int(findSettingField("resolution") - table.data());
    EXPECT_EQ(pfxWritableSettingName(resolution, name, 4), 0) << "\"resolution\" does not fit 4 bytes";
    // Both one past the last index and a negative index count as out of range.
    EXPECT_EQ(pfxWritableSettingName(int(table.size()), name, int(sizeof name)), -1);
    EXPECT_EQ(pfxWritableSettingName(-1, name, int(sizeof name)), -1);
}

// The range table: one row for every writable number, none for anything else, each factory value
// inside its row (so a saved factory record always loads back through the checked entry).
TEST(SettingRanges, EveryWritableNumberHasOneRangeHoldingItsFactoryValue) {
    const FluidSettings factory = factoryRecord();
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&factory);
    std::set<std::string> named;
    // Checks each range row: its name is unique, it names a real Setting of type float or int
    // (switches and texts have no range), and min does not exceed max.
    for (const SettingRange& r : settingRangeTable()) {
        EXPECT_TRUE(named.insert(r.name).second) << r.name << " has two ranges";
        const SettingField* f = findSettingField(r.name);
        ASSERT_NE(f, nullptr) << r.name << " is not a field";
        EXPECT_EQ(f->role, SettingFieldRole::Setting) << r.name;
        EXPECT_TRUE(f->type == SettingFieldType::Float32 || f->type == SettingFieldType::Int32) << r.name;
        EXPECT_LE(r.min, r.max) << r.name;
    }
    // The converse check: every numeric Setting must have a range row, and every element of its
    // factory value, read from the raw bytes, must fall inside it.
    for (const SettingField& f : settingFieldTable()) {
        const bool number = f.type == SettingFieldType::Float32 || f.type == SettingFieldType::Int32;
        if (f.role != SettingFieldRole::Setting || !number) continue;
        const SettingRange* r = findSettingRange(f.name);
        ASSERT_NE(r, nullptr) << f.name << " has no range";
        for (uint32_t i = 0; i < f.count; ++i) {
            double v;
            if (f.type == SettingFieldType::Float32) {
                float x;
                std::memcpy(&x, raw + f.offset + 4 * i, 4);
                v = x;
            } else {
                int32_t x;
                std::memcpy(&x, raw + f.offset + 4 * i, 4);
                v = x;
            }
            // The bounds are rounded to float before comparing. A factory float equal to a bound
            // that float cannot hold exactly, such as a max of 0.1, then compares equal instead of
            // landing just outside.
            EXPECT_GE(v, float(r->min)) << f.name << "[" << i << "]";
            EXPECT_LE(v, float(r->max)) << f.name << "[" << i << "]";
        }
    }
}

// setSettingFromOutside is the checked entry. On top of parsing, it refuses Status fields as
// read-only, values outside the range table with inclusive bounds, and unknown names, offering a
// near name when there is one.
TEST(SettingRanges, OutsideEntryRefusesWithTheReasonAndLeavesTheRecord) {
    struct Case {
        const char* name;
        const char* value;
        const char* reason;  // nullptr: accepted
    };
    const std::string longValue(300, 'x');
    // Accepted cases: 16 and 1024 are both accepted because the bounds are inclusive. Refused
    // cases: an array element is reported by its indexed name, with the float 5e6 printed as
    // 5000000. For a whole-array value, the first out-of-range element is reported by its value
    // (2), not by its index. A name with one letter dropped ("presureIters") or with different
    // case ("DOMX") gets a suggestion. A 300-character value is quoted shortened and ends in
    // "...".
    const Case cases[] = {
        {"resolution", "1024", nullptr},
        {"resolution", "16", nullptr},
        {"resolution", "4096", "\"resolution\" = 4096 is outside 16 .. 1024"},
        {"resolution", "15", "is outside 16 .. 1024"},
        {"pressureIters", "2000000000", "is outside 20 .. 2000"},
        {"maxParticles", "2147483647", "is outside 1000 .. 1000000000"},
        {"domX", "-100", "\"domX\" = -100 is outside 20 .. 6000"},
        {"channelRampMax[2]", "5e6", "\"channelRampMax[2]\" = 5000000 is outside"},
        {"heatCustomHot", "1 2 0.5", "\"heatCustomHot\" = 2 is outside 0 .. 1"},
        {"rk2", "1", nullptr},
        {"particleCount", "5", "\"particleCount\" is read-only"},
        {"gridNx", "5", "\"gridNx\" is read-only"},
        {"resolutionUsed", "64", "\"resolutionUsed\" is read-only"},
        {"holdText", "x", "\"holdText\" is read-only"},
        {"presureIters", "5", "unknown setting \"presureIters\"; did you mean \"pressureIters\"?"},
        {"DOMX", "5", "did you mean \"domX\"?"},
        {"qqqqqqqqqqqq", "5", "unknown setting \"qqqqqqqqqqqq\""},
        {"cacheStem", longValue.c_str(), "\"cacheStem\" is too long: at most 259 UTF-16 units"},
        {"resolution", longValue.c_str(), "got \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
    };
    for (const Case& c : cases) {
        FluidSettings s = factoryRecord();
        const std::vector<uint8_t> before = recordBytes(s);
        std::string error;
        const bool ok = setSettingFromOutside(s, c.name, c.value, &error);
        if (!c.reason) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.name << "=" << c.value;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // The 200-character limit holds even for the 300-character value, so error texts stay
        // short.
        EXPECT_LT(error.size(), 200u) << "the value is quoted short: " << error;
        EXPECT_EQ(recordBytes(s), before) << c.name << " changed the record";
    }
    // A near name is only offered when it is near.
    FluidSettings s = factoryRecord();
    std::string error;
    // Twelve 'q's are nowhere near any field name, so the refusal must carry no suggestion at all.
    EXPECT_FALSE(setSettingFromOutside(s, "qqqqqqqqqqqq", "5", &error));
    EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
}
