// The client against small frameworks on the substitute runtime: a missing method, a method of
// another signature and a missing delegate protocol.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "iPhoneSimulatorRemoteClient-CPP.h"
#include "objc.h"
#include "test_support.h"

namespace {

namespace client_cpp = iPhoneSimulatorRemoteClient_CPP;

// Loads the framework and fills a client in a child; prints the outcome, the 37 signature texts
// and the delegate class name, if any.
qrtest::ChildResult InitClientInChild(const char* framework_path) {
    return qrtest::RunInChild([framework_path] {
        static objcLib lib{};
        // Static storage lets the captureless lambda further down, which formats the address of
        // client, use it without a capture.
        static client_cpp::RemoteClient client{};
        // A framework that does not load ends with 2, which keeps it apart from a failed
        // InitClient: that is printed as init=0 and still ends with 0.
        if (!InitObjcLib(&lib, framework_path)) {
            return 2;
        }
        const bool ok = client_cpp::InitClient(&client, &lib);
        std::printf("init=%d\n", ok ? 1 : 0);
        // A row without a signature leaves a bare semicolon, so the position of the following rows
        // stays readable.
        for (const auto& signature : client.signatures) {
            std::printf("%s;", signature);
        }
        std::printf("\n");
        if (client.delegate_class != nullptr) {
            // The class name ends in the address of client in upper-case hexadecimal without 0x or
            // leading zeros: a client at 0x7f10a0 gives the suffix 7F10A0.
            const std::string expected = "DTiPhoneSimulatorSessionDelegate_" + [] {
                char hex[32];
                std::snprintf(hex, sizeof hex, "%zX", reinterpret_cast<size_t>(&client));
                return std::string(hex);
            }();
            const std::string name = class_getName(&lib, client.delegate_class);
            std::printf("delegate class named after client=%d\n", name == expected ? 1 : 0);
            std::printf("protocol=%s\n",
                        objc_getProtocol(&lib, "DTiPhoneSimulatorSessionDelegate") ? "yes" : "no");
            Class nsobject = objc_getClass(&lib, "NSObject");
            std::printf("superclass is NSObject=%d\n",
                        class_getSuperclass(&lib, client.delegate_class) == nsobject ? 1 : 0);
            for (SEL sel : {client.sel_objs[client_cpp::kSel_session_didEndWithError],
                            client.sel_objs[client_cpp::kSel_session_didStart_withError]}) {
                // Starts empty on each pass, so a lookup that writes nothing prints a bare
                // selector name and not stale bytes.
                char signature[32] = "";
                GetMethodSignature(&lib, client.delegate_class, sel, signature, sizeof signature);
                // Printing a SEL as text relies on the substitute runtime's selectors pointing at
                // their names.
                std::printf("%s %s\n", reinterpret_cast<const char*>(sel), signature);
            }
        }
        return 0;
    });
}

// The signatures of the 37 rows as the substitute runtime reports them, in table order.
std::string AllSignatures(const std::string& start_signature, bool with_request_end) {
    // Each text is the return type followed by the argument types in Objective-C encoding, where @
    // is an object and : a selector. The blocks built here hold 5, 4, 1, 4, 4, 1, 4, 1, 1, 9 and 3
    // rows, which adds up to 37; a row added to the client's table must be added here at the same
    // place.
    std::string text = "@(@,:);@(@,:);@(@,:);@(@,:,@);@(@,:,@);";
    for (int i = 0; i < 4; ++i) {
        text += "@(@,:);";
    }
    text += "c(@,:);";
    for (int i = 0; i < 4; ++i) {
        text += "@(@,:);";
    }
    for (int i = 0; i < 4; ++i) {
        text += "v(@,:,@);";
    }
    text += "v(@,:,c);";
    for (int i = 0; i < 4; ++i) {
        text += "v(@,:,@);";
    }
    text += with_request_end ? "v(@,:,d);" : ";";
    text += start_signature + ";";
    text += "@(@,:);@(@,:);Q(@,:);@(@,:);@(@,:);@(@,:);v(@,:,@);v(@,:,@);v(@,:,q);";
    text += "v(@,:,@);v(@,:,@);v(@,:,@);\n";
    return text;
}

// Expects the missing method to cost one error line, an empty row and init=0, while the start
// method after it still gets its signature. The output ends with the signatures, so no delegate
// class may exist after a failed check.
TEST(QuillrunClientFixtures, MissingRequestEndIsReportedAndOtherRowsStillChecked) {
    qrtest::ChildResult child = InitClientInChild(FAKE_FRAMEWORK_WITHOUT_REQUEST_END_PATH);
    ASSERT_EQ(child.exit_code, 0) << child.output.err;
    EXPECT_EQ(child.output.err,
              "Can't obtain method info for DTiPhoneSimulatorSession-requestEndWithTimeout:\n");
    EXPECT_EQ(child.output.out, "init=0\n" + AllSignatures("c(@,:,@,d,^@)", false));
}

// The fixture takes the timeout as a float, so the row holds the signature found (f), not the one
// wanted (d).
TEST(QuillrunClientFixtures, FloatTimeoutNamesPatternThenSignatureFound) {
    qrtest::ChildResult child = InitClientInChild(FAKE_FRAMEWORK_FLOAT_TIMEOUT_PATH);
    ASSERT_EQ(child.exit_code, 0) << child.output.err;
    EXPECT_EQ(child.output.err,
              "Method validation failed for "
              "DTiPhoneSimulatorSession-requestStartWithConfig:timeout:error:  c(@,:,@,d,^@) "
              "Doesn't conform to c(@,:,@,f,^@)\n");
    EXPECT_EQ(child.output.out, "init=0\n" + AllSignatures("c(@,:,@,f,^@)", true));
}

// A missing protocol is no failure: nothing goes to standard error, and the class still derives
// from NSObject and has both session methods.
TEST(QuillrunClientFixtures, DelegateClassIsMadeWithoutTheProtocol) {
    qrtest::ChildResult child = InitClientInChild(FAKE_FRAMEWORK_WITHOUT_PROTOCOL_PATH);
    ASSERT_EQ(child.exit_code, 0) << child.output.err;
    EXPECT_EQ(child.output.err, "");
    EXPECT_EQ(child.output.out, "init=1\n" + AllSignatures("c(@,:,@,d,^@)", true) +
                                    "delegate class named after client=1\n"
                                    "protocol=no\n"
                                    "superclass is NSObject=1\n"
                                    "session:didEndWithError: v(@,:,@,@)\n"
                                    "session:didStart:withError: v(@,:,@,B,@)\n");
}

}  // namespace
