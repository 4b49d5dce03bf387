// Parameter blocks of the host stand-in: descriptors, typed values, notifications, references,
// automatic blocks and scene save/load with hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "map_test_helper.h"
#include "platform/max/iparamb2.h"
#include "platform/max/max_io.h"

using namespace maptest;

namespace {

// Ids do not match positions: pi_scale is 7 but index 0 and pi_count is 0 but index 1. Lookups by
// id and by index therefore give different answers.
enum { pi_count = 0, pi_scale = 7, pi_tint = 3, pi_on = 5, pi_map = 2, pi_label = 9 };

// A minimal class descriptor. Create returns null because these tests build blocks only through
// MakeAutoParamBlocks.
class TestClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return L"Test"; }
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(1, 2); }
    const MCHAR* Category() override { return L""; }
};

// One parameter of each stored type. Count has a range of 1000 .. 10000000. The label's default
// mixes an accented letter with a character outside the Basic Multilingual Plane, so save and load
// must handle surrogate pairs.
std::vector<ParamDef> testParams() {
    std::vector<ParamDef> v(6);
    v[0].id = pi_scale;
    v[0].name = L"scale";
    v[0].type = TYPE_FLOAT;
    v[0].flags = P_ANIMATABLE;
    v[0].def = PB2Value::Float(2.5f);
    v[1].id = pi_count;
    v[1].name = L"count";
    v[1].type = TYPE_INT;
    v[1].def = PB2Value::Int(1000000);
    v[1].hasRange = true;
    v[1].rangeMin = PB2Value::Int(1000);
    v[1].rangeMax = PB2Value::Int(10000000);
    v[2].id = pi_tint;
    v[2].name = L"tint";
    v[2].type = TYPE_RGBA;
    v[2].def = PB2Value::Rgba(0.1f, 0.2f, 0.3f);
    v[3].id = pi_on;
    v[3].name = L"on";
    v[3].type = TYPE_BOOL;
    v[3].def = PB2Value::Bool(true);
    v[4].id = pi_map;
    v[4].name = L"map";
    v[4].type = TYPE_TEXMAP;
    v[5].id = pi_label;
    v[5].name = L"label";
    v[5].type = TYPE_STRING;
    v[5].def = PB2Value::Str(L"caf\u00e9 \U0001F30A");
    return v;
}

TestClassDesc testDesc;
// Block id 3 with P_AUTO_CONSTRUCT, built at static initialisation with a pointer to testDesc.
// Lookups through testDesc then find it.
ParamBlockDesc2 testBlockDesc(3, L"Test", &testDesc, P_AUTO_CONSTRUCT, 0, testParams());

// An owner with one reference (its block) that records the messages it receives.
class Owner : public ReferenceTarget {
public:
    IParamBlock2* block = nullptr;
    int changes = 0;
    // The owner deletes its block, so the test fixture releases it at the end of each test.
    ~Owner() override {
        if (block) block->DeleteThis();
    }
    int NumRefs() override { return 1; }
    ReferenceTarget* GetReference(int i) override { return i == 0 ? block : nullptr; }
    // MakeAutoParamBlocks hands the new block over through reference 0.
    void SetReference(int i, ReferenceTarget* t) override {
        if (i == 0) block = static_cast<IParamBlock2*>(t);
    }
    // Only change messages are counted; other messages pass without effect.
    RefResult NotifyRefChanged(const Interval&, ReferenceTarget*, PartID&, RefMessage m, BOOL) override {
        if (m == REFMSG_CHANGE) ++changes;
        return REF_SUCCEED;
    }
};

class ParamBlockTest : public ::testing::Test {
protected:
    Owner owner;
    void SetUp() override {
        testDesc.MakeAutoParamBlocks(&owner);
        ASSERT_NE(owner.block, nullptr);
    }
    // Every test gets a fresh owner whose block holds the defaults from testParams.
    IParamBlock2* pb() { return owner.block; }
};

std::vector<uint8_t> saved(IParamBlock2* b) {
    MemorySave s;
    EXPECT_EQ(b->Save(&s), IO_OK);
    // balanced() checks that every chunk begun was also ended.
    EXPECT_TRUE(s.balanced());
    return s.bytes();
}

}  // namespace

TEST_F(ParamBlockTest, AutoBlockWithDefaults) {
    EXPECT_EQ(testDesc.GetParamBlockDescByID(3), &testBlockDesc);
    EXPECT_EQ(testDesc.GetParamBlockDescByID(4), nullptr);
    EXPECT_EQ(testDesc.NumParamBlockDescs(), 1);
    EXPECT_EQ(pb()->ID(), 3);
    EXPECT_EQ(pb()->GetOwner(), &owner);
    EXPECT_EQ(pb()->GetInt(pi_count), 1000000);
    EXPECT_EQ(pb()->GetFloat(pi_scale), 2.5f);
    EXPECT_EQ(pb()->GetColor(pi_tint), Color(0.1f, 0.2f, 0.3f));
    // The default colour gives three components, and the alpha reads back as 1.
    EXPECT_EQ(pb()->GetAColor(pi_tint).a, 1.f);
    EXPECT_EQ(pb()->GetInt(pi_on), 1);
    EXPECT_EQ(pb()->GetTexmap(pi_map), nullptr);
    EXPECT_EQ(pb()->GetStr(pi_label), L"caf\u00e9 \U0001F30A");
}

// A float read into an int truncates 2.5 to 2. A Color from a float, an unknown id, and a map from
// an int all return false, and the failed map read leaves m unchanged.
TEST_F(ParamBlockTest, GetValueNarrowsAndChecksTypes) {
    Interval valid(10, 20);
    float f = 0.f;
    EXPECT_TRUE(pb()->GetValue(pi_scale, 15, f, valid));
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(valid, Interval(10, 20));  // constant values keep the interval
    int i = -1;
    EXPECT_TRUE(pb()->GetValue(pi_scale, 15, i, valid));  // numbers convert
    EXPECT_EQ(i, 2);
    Color c;
    EXPECT_FALSE(pb()->GetValue(pi_scale, 15, c, valid));
    EXPECT_FALSE(pb()->GetValue(99, 15, f, valid));
    Texmap* m = reinterpret_cast<Texmap*>(1);
    EXPECT_FALSE(pb()->GetValue(pi_count, 0, m, valid));
    EXPECT_EQ(m, reinterpret_cast<Texmap*>(1));
    Interval never = NEVER;
    // The interval is only narrowed, so an empty NEVER stays empty.
    EXPECT_TRUE(pb()->GetValue(pi_count, 0, i, never));
    EXPECT_TRUE(never.Empty());
}

// Range limits are not applied on set. A bool set to 7 reads back as 1, and an int sets a float.
// Only the three successful sets notify the owner; the two refused ones do not. ResetAll notifies
// once more, giving 4.
TEST_F(ParamBlockTest, SetValueStoresUnclampedAndNotifies) {
    EXPECT_TRUE(pb()->SetValue(pi_count, 0, 5));  // below the control's range: stored as given
    EXPECT_EQ(pb()->GetInt(pi_count), 5);
    EXPECT_EQ(owner.changes, 1);
    EXPECT_TRUE(pb()->SetValue(pi_on, 0, 7));
    EXPECT_EQ(pb()->GetInt(pi_on), 1);
    EXPECT_TRUE(pb()->SetValue(pi_scale, 0, 3));
    EXPECT_EQ(pb()->GetFloat(pi_scale), 3.f);
    EXPECT_FALSE(pb()->SetValue(pi_tint, 0, 1.f));
    EXPECT_FALSE(pb()->SetValue(42, 0, 1.f));
    EXPECT_EQ(owner.changes, 3);
    pb()->ResetAll();
    EXPECT_EQ(pb()->GetInt(pi_count), 1000000);
    EXPECT_EQ(owner.changes, 4);
}

// A map set into the block becomes the block's only reference. The map's change message passes
// through the block to the owner once.
TEST_F(ParamBlockTest, MapReferencesAreOwnedAndPassChangesOn) {
    auto* a = new ConstantMap(AColor(1.f, 0.f, 0.f, 1.f));
    auto* b = new ConstantMap(AColor(0.f, 1.f, 0.f, 1.f));
    EXPECT_TRUE(pb()->SetValue(pi_map, 0, a));
    EXPECT_EQ(pb()->GetTexmap(pi_map), a);
    EXPECT_EQ(pb()->NumRefs(), 1);
    EXPECT_EQ(pb()->GetReference(0), a);
    int before = owner.changes;
    a->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(owner.changes, before + 1);
    // Replacing the map drops the last reference to `a`, which is deleted (ASan would see a leak
    // otherwise); `b` goes with the block.
    EXPECT_TRUE(pb()->SetValue(pi_map, 0, b));
    EXPECT_EQ(pb()->GetTexmap(pi_map), b);
}

TEST_F(ParamBlockTest, SaveLoadRoundTrip) {
    pb()->SetValue(pi_count, 0, 4242);
    pb()->SetValue(pi_scale, 0, -0.125f);
    pb()->SetValue(pi_tint, 0, AColor(0.5f, 0.25f, 1.f, 0.3f));
    pb()->SetValue(pi_on, 0, 0);
    pb()->SetValue(pi_label, 0, MSTR(L"\u00fcber \U0001F525"));
    // saved() checks Save's result and the chunk balance; a second owner's fresh block then reads
    // the bytes back.
    std::vector<uint8_t> bytes = saved(pb());
    Owner other;
    testDesc.MakeAutoParamBlocks(&other);
    MemoryLoad load(bytes);
    ASSERT_EQ(other.block->Load(&load), IO_OK);
    EXPECT_EQ(other.block->GetInt(pi_count), 4242);
    EXPECT_EQ(other.block->GetFloat(pi_scale), -0.125f);
    EXPECT_EQ(other.block->GetColor(pi_tint), Color(0.5f, 0.25f, 1.f));
    EXPECT_EQ(other.block->GetInt(pi_on), 0);
    EXPECT_EQ(other.block->GetStr(pi_label), L"\u00fcber \U0001F525");
}

namespace {
// Writes a block stream by hand: a version chunk and the given parameter chunks.
std::vector<uint8_t> stream(int32_t version, const std::vector<std::vector<uint8_t>>& params) {
    MemorySave s;
    ULONG w;
    s.BeginChunk(0x0001);
    s.Write(&version, 4, &w);
    s.EndChunk();
    for (const auto& p : params) {
        s.BeginChunk(0x0010);
        if (!p.empty()) s.Write(p.data(), ULONG(p.size()), &w);
        s.EndChunk();
    }
    return s.bytes();
}

// Appends each argument's raw bytes in host byte order, so bytesOf(uint32_t, int32_t, int32_t)
// gives 12 bytes. Records are id, type, then payload.
template <typename... T>
std::vector<uint8_t> bytesOf(T... values) {
    std::vector<uint8_t> out;
    (
        [&](auto v) {
            uint8_t b[sizeof v];
            std::memcpy(b, &v, sizeof v);
            out.insert(out.end(), b, b + sizeof v);
        }(values),
        ...);
    return out;
}
}  // namespace

// Every case must leave count at 77 and scale at its default 2.5. In the good-then-bad case the
// good 5 is not kept either, so a failed load applies no values. Version 1 is the one accepted.
TEST_F(ParamBlockTest, HostileStreamsLeaveValuesIntact) {
    pb()->SetValue(pi_count, 0, 77);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        IOResult expected;
    } cases[] = {
        {"bad version", stream(2, {bytesOf(uint32_t(pi_count), int32_t(TYPE_INT), int32_t(5))}), IO_ERROR},
        {"short header", stream(1, {bytesOf(uint32_t(pi_count))}), IO_ERROR},
        {"short int", stream(1, {bytesOf(uint32_t(pi_count), int32_t(TYPE_INT), int16_t(5))}), IO_ERROR},
        {"long int", stream(1, {bytesOf(uint32_t(pi_count), int32_t(TYPE_INT), int32_t(5), int32_t(6))}),
         IO_ERROR},
        {"string count past the chunk",
         stream(1, {bytesOf(uint32_t(pi_label), int32_t(TYPE_STRING), uint32_t(0x7FFFFFFF), char16_t(u'a'))}),
         IO_ERROR},
        {"a good value, then a bad one",
         stream(1, {bytesOf(uint32_t(pi_count), int32_t(TYPE_INT), int32_t(5)),
                    bytesOf(uint32_t(pi_scale), int32_t(TYPE_FLOAT), int8_t(1))}),
         IO_ERROR},
        {"no version", {}, IO_ERROR},
        // Skipped, not errors: an unknown id and a type that changed.
        {"unknown id", stream(1, {bytesOf(uint32_t(1234), int32_t(TYPE_INT), int32_t(5))}), IO_OK},
        {"changed type", stream(1, {bytesOf(uint32_t(pi_count), int32_t(TYPE_FLOAT), 5.f)}), IO_OK},
    };
    for (const Case& c : cases) {
        MemoryLoad load(c.data);
        EXPECT_EQ(pb()->Load(&load), c.expected) << c.what;
        EXPECT_EQ(pb()->GetInt(pi_count), 77) << c.what;
        EXPECT_EQ(pb()->GetFloat(pi_scale), 2.5f) << c.what;
    }
    // Truncations of a good stream at every length never crash; each value is either the old
    // or the saved one.
    pb()->SetValue(pi_scale, 0, 9.f);
    pb()->SetValue(pi_label, 0, MSTR(L"saved"));
    std::vector<uint8_t> good = saved(pb());
    // Every prefix length, from 0 bytes to one short of the full stream. Both values are reset
    // first, and the load's result is ignored; only the values afterwards are judged.
    for (size_t n = 0; n < good.size(); ++n) {
        pb()->SetValue(pi_scale, 0, 2.5f);
        pb()->SetValue(pi_label, 0, MSTR(L"old"));
        MemoryLoad load(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        pb()->Load(&load);
        float scale = pb()->GetFloat(pi_scale);
        EXPECT_TRUE(scale == 2.5f || scale == 9.f) << n;
        MSTR label = pb()->GetStr(pi_label);
        EXPECT_TRUE(label == L"old" || label == L"saved") << n;
    }
}

// The clone gets its own copy of the map. Deleting the clone takes only that copy, and the
// original block keeps m.
TEST_F(ParamBlockTest, CloneCopiesValuesAndMaps) {
    pb()->SetValue(pi_count, 0, 31);
    auto* m = new ConstantMap(AColor(0.f, 0.f, 1.f, 1.f));
    pb()->SetValue(pi_map, 0, m);
    RemapDir remap;
    auto* copy = static_cast<IParamBlock2*>(pb()->Clone(remap));
    EXPECT_EQ(copy->GetInt(pi_count), 31);
    ASSERT_NE(copy->GetTexmap(pi_map), nullptr);
    EXPECT_NE(copy->GetTexmap(pi_map), m);
    copy->DeleteThis();  // deletes its own copy of the map
    EXPECT_EQ(pb()->GetTexmap(pi_map), m);
}

TEST(ParamBlockDesc2, LooksUpByIdAndName) {
    EXPECT_EQ(testBlockDesc.Count(), 6);
    EXPECT_EQ(testBlockDesc.IDtoIndex(pi_scale), 0);
    EXPECT_EQ(testBlockDesc.IDtoIndex(pi_count), 1);
    // 8 is not among the six ids, so its index is −1.
    EXPECT_EQ(testBlockDesc.IDtoIndex(8), -1);
    EXPECT_EQ(testBlockDesc.NameToIndex(L"label"), 5);
    EXPECT_EQ(testBlockDesc.NameToIndex(L"nope"), -1);
    EXPECT_EQ(testBlockDesc.GetParamDefByID(pi_count)->rangeMax.i, 10000000);
    EXPECT_EQ(testBlockDesc.RefNo(), 0);
    EXPECT_EQ(testBlockDesc.ClassDescriptor(), &testDesc);
}

TEST(ParamBlockDesc2, RegistersEvenBeforeItsClassDescriptorIsBuilt) {
    // As with statics in different files: the block descriptor is built first.
    alignas(TestClassDesc) unsigned char storage[sizeof(TestClassDesc)];
    auto* cd = reinterpret_cast<TestClassDesc*>(storage);
    std::vector<ParamDef> one(1);
    one[0].id = 0;
    one[0].name = L"maxParticles";
    one[0].type = TYPE_INT;
    one[0].def = PB2Value::Int(1000000);
    {
        // The block descriptor registers with a class descriptor not yet constructed. Constructing
        // it afterwards with placement new must not lose that registration.
        ParamBlockDesc2 early(0, L"early", cd, P_AUTO_CONSTRUCT, 0, one);
        new (storage) TestClassDesc();
        Owner o;
        cd->MakeAutoParamBlocks(&o);
        ASSERT_NE(o.block, nullptr);
        EXPECT_EQ(o.block->GetInt(0), 1000000);
        EXPECT_EQ(cd->NumParamBlockDescs(), 1);
    }
    // Placement new needs an explicit destructor call. early and o have already gone at the
    // closing brace.
    cd->~TestClassDesc();
}
