// Function-publishing interfaces: registration while they exist, lookup by id and name, and
// dispatch by function id.
#include <gtest/gtest.h>

#include "platform/max/fpinterface.h"

namespace {
// The id under which the echo interface is looked up; the test expects no interface to hold it
// before the echo object exists or after it is destroyed.
constexpr Interface_ID kEcho(0x11, 0x22);

class EchoInterface : public FPStaticInterface {
public:
    // The descriptor lists one function, id 3 named "twice", which takes one int parameter "n" and
    // returns an int; ids 4 and up are unknown to it.
    EchoInterface()
        : FPStaticInterface(
              FPInterfaceDesc{kEcho,
                              L"Echo",
                              0,
                              nullptr,
                              FP_CORE,
                              {FPFunctionDef{3, L"twice", TYPE_INT, {FPParamDef{L"n", TYPE_INT}}}}}) {}

protected:
    // Unknown ids give FPS_NO_SUCH_FUNCTION, while a missing or non-int first argument gives
    // FPS_FAIL; otherwise the result is the argument doubled, so 21 becomes 42.
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, const FPParams* p) override {
        if (fid != 3) return FPS_NO_SUCH_FUNCTION;
        // The parameter block itself may be null, as the Invoke call with nullptr shows.
        const FPValue* n = p ? p->At(0) : nullptr;
        if (!n || n->type != TYPE_INT) return FPS_FAIL;
        result.Load(TYPE_INT, n->i * 2);
        return FPS_OK;
    }
};
}  // namespace

TEST(MaxFPInterface, RegisteredWhileAliveAndDispatchedById) {
    EXPECT_EQ(GetCOREInterface(kEcho), nullptr);
    {
        EchoInterface echo;
        ASSERT_EQ(GetCOREInterface(kEcho), &echo);
        EXPECT_EQ(findCoreInterface(L"Echo"), &echo);
        EXPECT_EQ(echo.GetID(), kEcho);
        ASSERT_NE(echo.GetDesc().FindFunction(FunctionID(3)), nullptr);
        EXPECT_EQ(echo.GetDesc().FindFunction(L"twice")->params[0].internalName, L"n");
        EXPECT_EQ(echo.GetDesc().FindFunction(FunctionID(4)), nullptr);

        FPValue result;
        FPParams args({FPValue::Int(21)});
        EXPECT_EQ(echo.Invoke(3, result, &args), FPS_OK);
        EXPECT_EQ(result.type, TYPE_INT);
        EXPECT_EQ(result.i, 42);
        EXPECT_EQ(echo.Invoke(4, result, &args), FPS_NO_SUCH_FUNCTION);
        FPParams none;
        // An empty parameter block has no element 0, so At(0) is null and dispatch fails rather
        // than reading a default.
        EXPECT_EQ(echo.Invoke(3, result, &none), FPS_FAIL);  // missing argument: an error value
        EXPECT_EQ(echo.Invoke(3, result, nullptr), FPS_FAIL);
        EXPECT_EQ(none.At(0), nullptr);
        // A negative index also yields null instead of reaching outside the block.
        EXPECT_EQ(args.At(-1), nullptr);
    }
    // Destroying the interface at the end of the block is expected to remove it from both id and
    // name lookup.
    EXPECT_EQ(GetCOREInterface(kEcho), nullptr);  // gone with the interface
    EXPECT_EQ(findCoreInterface(L"Echo"), nullptr);
}
