// The order of a package run over recording effects: which effect runs,
// in which order, and what a run never reaches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entry/update_flow.h"
#include "entry/update_records.h"
#include "flash/update_layout.h"
#include "package/update_image.h"
#include "platform/text.h"

namespace {

// The effects that change the board's flash, its boot environment or run
// a program of the package.
const std::vector<std::string> kWriting = {"RewriteEnv",     "HandOver",         "PrepareImages",
                                           "StopCollectors", "WriteRow",         "UpdateSlave",
                                           "RemoveOem",      "WriteUpdateRecord"};

// Answers from the facts it is given and records every call by name.
class RecordingEffects final : public UPDATE_RunEffects {
  public:
    // The defaults describe an unkeyed run with a good signature, matching checksums, no tool in
    // the package and no need to rewrite the environment. A test changes only the facts its case
    // turns on.
    bool bKeyed = false;
    bool bSignatureGood = true;
    // Drives two effects: SignedCrc, which then returns a wrong value, and PayloadHolds, which
    // then returns false.
    bool bCrcGood = true;
    bool bWithTool = false;
    UPDATE_ENV_NEED_E enNeed = UPDATE_ENV_NO_NEED;
    // The fields are separated by '$'. From this head the decision takes "B1234P06" as the public
    // version, while a head of two fields such as "1.2.4$x" leaves that version empty.
    const char* pszHead = "1.2.4$x$B1234P06$77";
    std::vector<std::string> vCalls;
    // The versions the boot environment was asked about.
    std::string sEnvPub = "(not asked)";

    // Not noted in vCalls, and neither are ReportRate and EndPass, so the exact call lists in the
    // tests leave these three out.
    bool SignRequired() override { return bKeyed; }
    void StopDaemons() override { Note("StopDaemons"); }
    // The way an unkeyed run gets its head. A keyed run takes it from ReadHead after Verify
    // instead, so the two share pszHead but are noted under different names.
    int32_t FetchHead(const UPDATE_PARAM_S&, UPDATE_RUN_RECORD_S* pstRec) override {
        Note("FetchHead");
        PLATFORM_CopyText(pstRec->szHead, pszHead);
        return 0;
    }
    int32_t Fetch(const UPDATE_PARAM_S&, UPDATE_RUN_RECORD_S*) override {
        Note("Fetch");
        return 0;
    }
    // A bad signature gives the same code as a bad checksum, so a test tells the two apart by the
    // calls recorded, not by the result.
    int32_t Verify(const UPDATE_PARAM_S&, const char*, UPDATE_RUN_RECORD_S*) override {
        Note("Verify");
        return bSignatureGood ? 0 : UPDATE_ERR_BAD_CRC;
    }
    int32_t ReadHead(UPDATE_RUN_RECORD_S* pstRec) override {
        Note("ReadHead");
        PLATFORM_CopyText(pstRec->szHead, pszHead);
        return 0;
    }
    // Builds a table of 11 entries, each 100 long, with calloc leaving the other fields zero. The
    // record's pointer takes over the allocation.
    bool ReadTable(UPDATE_RUN_RECORD_S* pstRec) override {
        Note("ReadTable");
        const uint32_t ulCount = 11;
        auto* pstFiles = static_cast<UPDATE_FILE_S*>(calloc(ulCount, sizeof(UPDATE_FILE_S)));
        for (uint32_t i = 0; i < ulCount; ++i) pstFiles[i].ulFileLength = 100;
        // The tool's index is counted from the program slot of the global layout, so
        // UPDATE_InitPartLayout must have run first; RunOn and RunHandOverOn both see to that. The
        // index has to stay below ulCount.
        const uint32_t ulTool =
            g_pstPartLayout->astSlot[UPDATE_SLOT_PROGRAM].ulFileIndex + UPDATE_TOOL_ENTRY_OFFSET;
        // A length of zero is how the table says that the package has no tool.
        if (!bWithTool) pstFiles[ulTool].ulFileLength = 0;
        pstRec->stTable.pstFileStruct.reset(pstFiles);
        pstRec->stTable.ulFileCount = ulCount;
        return true;
    }
    int32_t Confirm() override {
        Note("Confirm");
        return 0;
    }
    // Runs the real decision on the head loaded earlier and stores its checksum and versions in
    // the record. SignedCrc and EnvNeed read those values, so they give meaningful answers only
    // after this call.
    int32_t Decide(uint16_t usForceFlag, UPDATE_RUN_RECORD_S* pstRec) override {
        Note("Decide");
        UPDATE_DEVICE_IDENTITY_S stDevice{nullptr, nullptr, "GRCDV412R205B17.1"};
        return UPDATE_DecideUpdate(usForceFlag, pstRec->szHead, pstRec->pszCompat.get(),
                                   &pstRec->ulHeadCrc, stDevice, &pstRec->stDecided);
    }
    // One more than the head's checksum can never equal it: even the largest uint32_t wraps to 0,
    // which still differs.
    uint32_t SignedCrc(const UPDATE_RUN_RECORD_S& stRec) override {
        Note("SignedCrc");
        return bCrcGood ? stRec.ulHeadCrc : stRec.ulHeadCrc + 1;
    }
    UPDATE_ENV_NEED_E EnvNeed(const UPDATE_RUN_RECORD_S& stRec) override {
        Note("EnvNeed");
        // Copied into a string because the record is local to RunOn and is gone by the time a test
        // looks at the version.
        sEnvPub = stRec.stDecided.szImagePubVersion;
        return enNeed;
    }
    bool BootLoaderWritable(const UPDATE_RUN_RECORD_S&) override {
        Note("BootLoaderWritable");
        return true;
    }
    int32_t RewriteEnv(const UPDATE_RUN_RECORD_S&) override {
        Note("RewriteEnv");
        return 0;
    }
    void WriteUpdateRecord(const char*) override { Note("WriteUpdateRecord"); }
    void CleanTemp() override { Note("CleanTemp"); }
    int32_t CheckRemote(const UPDATE_PARAM_S&) override {
        Note("CheckRemote");
        return 0;
    }
    void ReportFail(int32_t) override { Note("ReportFail"); }
    // Reports that the launch step was reached and that the tool ended with 0, so a run that gets
    // here succeeds.
    int32_t RunTool(const UPDATE_PARAM_S&, const char*, const UPDATE_FILE_S&,
                    const UPDATE_RUN_RECORD_S&, UPDATE_HANDOVER_STEP_E* penStep) override {
        Note("RunTool");
        *penStep = UPDATE_HANDOVER_STEP_E::LAUNCH;
        return 0;
    }
    bool PayloadHolds(uint32_t, const char*) override {
        Note("PayloadHolds");
        return bCrcGood;
    }
    void CleanAll() override { Note("CleanAll"); }
    void ReportRate(uint32_t) override {}
    int RemoveOem() override {
        Note("RemoveOem");
        return 0;
    }
    int HandOver(UPDATE_TYPE_REQ_S*, UPDATE_LINK_S*, const UPDATE_FILE_S&) override {
        Note("HandOver");
        return 0;
    }
    int PrepareImages(const UPDATE_TYPE_REQ_S*) override {
        Note("PrepareImages");
        return 0;
    }
    void StopCollectors() override { Note("StopCollectors"); }
    int WriteRow(const UPDATE_TYPE_REQ_S*, const UPDATE_WRITE_ROW_S&) override {
        Note("WriteRow");
        return 0;
    }
    int UpdateSlave(const UPDATE_TYPE_REQ_S*) override {
        Note("UpdateSlave");
        return 0;
    }
    void EndPass(const UPDATE_LINK_S&) override {}

    bool Called(const std::string& sName) const {
        return std::find(vCalls.begin(), vCalls.end(), sName) != vCalls.end();
    }
    // The calls before the first call of sName (all when it was not called).
    std::vector<std::string> Before(const std::string& sName) const {
        // For the calls Fetch, Verify, CleanAll, asking for "Verify" gives just Fetch. The match
        // is on the whole name, so "Fetch" does not find "FetchHead".
        auto it = std::find(vCalls.begin(), vCalls.end(), sName);
        return std::vector<std::string>(vCalls.begin(), it);
    }

  private:
    void Note(const char* pszName) { vCalls.emplace_back(pszName); }
};

// What a test needs from the run's record, copied out before the record is destroyed.
struct FlowRun {
    int32_t lResult;
    bool bDone;
};

// Runs the flow once for a local package with a fresh record, so nothing is carried from one run
// to the next except the global layout, which is set up again each time.
FlowRun RunOn(RecordingEffects* pstFx, uint16_t usUpdateType, uint16_t usCheck = 0,
              uint16_t usForce = 0) {
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
    UPDATE_PARAM_S stParam{};
    stParam.usTransType = UPDATE_TRANS_LOCAL;
    PLATFORM_CopyText(stParam.szRemote, "/mnt/usb");
    stParam.usUpdateType = usUpdateType;
    stParam.usCheckFlag = usCheck;
    stParam.usForceFlag = usForce;
    UPDATE_RUN_RECORD_S stRec;
    // The console's text is captured and dropped to keep the test's own output readable. Each
    // capture has to be ended before the next one starts, as gtest allows only one at a time.
    testing::internal::CaptureStdout();
    const int32_t lResult = UPDATE_RunFlow(&stParam, *pstFx, &stRec);
    testing::internal::GetCapturedStdout();
    return {lResult, stRec.bDone};
}

struct HandOverRun {
    int32_t lResult;
    std::string sOut;  // the console's text
};

// The hand-over path of "all" with the word "-web" from a local directory.
HandOverRun RunHandOverOn(RecordingEffects* pstFx) {
    EXPECT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
    UPDATE_PARAM_S stParam{};
    stParam.usTransType = UPDATE_TRANS_LOCAL;
    stParam.usUpdateType = UPDATE_MASK_ALL;
    UPDATE_RUN_RECORD_S stRec;
    testing::internal::CaptureStdout();
    // The result is taken before the captured text is read, so the text covers the whole call.
    const int32_t lResult = UPDATE_RunHandOverFlow(&stParam, "-web ", *pstFx, &stRec);
    return {lResult, testing::internal::GetCapturedStdout()};
}

constexpr uint16_t kUboot = 1u << UPDATE_IMAGE_UBOOT;
constexpr uint16_t kAll = UPDATE_MASK_ALL;

}  // namespace

// Five kinds of request are each run with a bad and a good signature, to show that check, force
// and first level do not open a way round Verify.
TEST(RunFlow, KeyedNothingButTheLoadRunsBeforeTheSignatureHolds) {
    struct Case {
        const char* pszName;
        uint16_t usType;
        uint16_t usCheck;
        uint16_t usForce;
    };
    for (const Case& c :
         {Case{"all", kAll, 0, 0}, Case{"uboot", kUboot, 0, 0}, Case{"all -check", kAll, 1, 0},
          Case{"all -f", kAll, 0, 1}, Case{"first level", kAll | UPDATE_FIRST_LEVEL_BIT, 0, 0}}) {
        for (bool bGood : {false, true}) {
            RecordingEffects stFx;
            stFx.bKeyed = true;
            stFx.bSignatureGood = bGood;
            const FlowRun stRun = RunOn(&stFx, c.usType, c.usCheck, c.usForce);
            EXPECT_EQ(stFx.Before("Verify"), std::vector<std::string>{"Fetch"}) << c.pszName;
            if (!bGood) {
                EXPECT_EQ(stRun.lResult, UPDATE_ERR_BAD_CRC) << c.pszName;
                // Comparing the whole list proves that after a bad signature only the clean-up
                // follows: neither the head nor the table is read.
                EXPECT_EQ(stFx.vCalls, (std::vector<std::string>{"Fetch", "Verify", "CleanAll"}))
                    << c.pszName;
            } else {
                EXPECT_EQ(stRun.lResult, 0) << c.pszName;
                // The head and the table are read from the verified copy.
                EXPECT_EQ(stFx.vCalls[2], "ReadHead") << c.pszName;
                // Fetch and Verify take positions 0 and 1, so the two reads from the copy are
                // expected at 2 and 3.
                EXPECT_EQ(stFx.vCalls[3], "ReadTable") << c.pszName;
                EXPECT_FALSE(stFx.Called("FetchHead")) << c.pszName;
            }
        }
    }
}

// The signature holds here, but SignedCrc returns a value one off, so it is the checksum
// comparison that must stop the run.
TEST(RunFlow, KeyedChecksumOfTheSignedReadComesBeforeAnyWrite) {
    RecordingEffects stFx;
    stFx.bKeyed = true;
    stFx.bCrcGood = false;
    // With a rewrite needed, the missing RewriteEnv shows that the run stopped early and not that
    // there was nothing to rewrite.
    stFx.enNeed = UPDATE_ENV_LOCAL_NEED;
    const FlowRun stRun = RunOn(&stFx, kAll | kUboot);
    EXPECT_EQ(stRun.lResult, UPDATE_ERR_BAD_CRC);
    EXPECT_EQ(stFx.vCalls.back(), "CleanAll");
    for (const std::string& s : kWriting) EXPECT_FALSE(stFx.Called(s)) << s;
    // EnvNeed only asks and is therefore not in kWriting, so it is checked on its own.
    EXPECT_FALSE(stFx.Called("EnvNeed"));
}

// Covers keyed and unkeyed checks, a package with a tool that a first level run would otherwise
// hand over to, and a wrong checksum.
TEST(RunFlow, CheckOnlyReachesNoEffectThatWrites) {
    struct Case {
        const char* pszName;
        uint16_t usType;
        bool bKeyed;
        bool bWithTool;
        bool bCrcGood;
    };
    for (const Case& c : {Case{"uboot", kUboot, false, false, true},
                          Case{"uboot, keyed", kUboot, true, false, true},
                          Case{"all uboot, first level with a tool",
                               kAll | kUboot | UPDATE_FIRST_LEVEL_BIT, false, true, true},
                          Case{"all, checksum wrong", kAll, false, false, false}}) {
        RecordingEffects stFx;
        stFx.bKeyed = c.bKeyed;
        stFx.bWithTool = c.bWithTool;
        stFx.bCrcGood = c.bCrcGood;
        // A device and package whose environment a real run rewrites.
        stFx.enNeed = UPDATE_ENV_LOCAL_NEED;
        const FlowRun stRun = RunOn(&stFx, c.usType, 1);
        // The wrong checksum case is unkeyed, so the failure comes from PayloadHolds. The check
        // must still report it, with bDone left false.
        EXPECT_EQ(stRun.lResult, c.bCrcGood ? 0 : UPDATE_ERR_BAD_CRC) << c.pszName;
        EXPECT_EQ(stRun.bDone, c.bCrcGood) << c.pszName;
        for (const std::string& s : kWriting)
            EXPECT_FALSE(stFx.Called(s)) << c.pszName << ": " << s;
        // Not even asked whether the environment needs a rewrite.
        EXPECT_FALSE(stFx.Called("EnvNeed")) << c.pszName;
        // StopDaemons is not in kWriting either, but a check must leave the daemons running as
        // well.
        EXPECT_FALSE(stFx.Called("StopDaemons")) << c.pszName;
    }
}

// Pins the full order of an unkeyed uboot run. PayloadHolds appears twice: once before the
// environment is rewritten and again after the daemons stop, ahead of the first flash step. A
// successful run ends with CleanTemp, where a failed one ends with CleanAll.
TEST(RunFlow, StepsRunInTheBoardsOrder) {
    RecordingEffects stFx;
    stFx.enNeed = UPDATE_ENV_IMAGE_NEED;
    const FlowRun stRun = RunOn(&stFx, kUboot);
    EXPECT_EQ(stRun.lResult, 0);
    const std::vector<std::string> vWant = {
        "FetchHead",    "ReadTable",          "Confirm",        "Decide",      "EnvNeed",
        "PayloadHolds", "BootLoaderWritable", "RewriteEnv",     "StopDaemons", "PayloadHolds",
        "RemoveOem",    "PrepareImages",      "StopCollectors", "WriteRow",    "UpdateSlave",
        "CleanTemp"};
    EXPECT_EQ(stFx.vCalls, vWant);
}

// The environment is set to need a rewrite, yet the run must neither ask about it nor write a row
// itself: with a tool in the package the work goes to HandOver.
TEST(RunFlow, FirstLevelWithAToolLeavesTheEnvironmentToThePackagesTool) {
    RecordingEffects stFx;
    stFx.bWithTool = true;
    stFx.enNeed = UPDATE_ENV_LOCAL_NEED;
    const FlowRun stRun = RunOn(&stFx, kAll | kUboot | UPDATE_FIRST_LEVEL_BIT);
    EXPECT_EQ(stRun.lResult, 0);
    EXPECT_FALSE(stFx.Called("EnvNeed"));
    EXPECT_FALSE(stFx.Called("RewriteEnv"));
    EXPECT_FALSE(stFx.Called("WriteRow"));
    EXPECT_TRUE(stFx.Called("HandOver"));
}

TEST(RunFlow, TheDecidedVersionsTravelInTheRunsRecord) {
    // A first run decides on a package with a public version; a second run
    // on a head of two fields has none, whatever the first left.
    RecordingEffects stFirst;
    stFirst.enNeed = UPDATE_ENV_LOCAL_NEED;
    EXPECT_EQ(RunOn(&stFirst, kUboot).lResult, 0);
    EXPECT_EQ(stFirst.sEnvPub, "B1234P06");
    RecordingEffects stSecond;
    stSecond.pszHead = "1.2.4$x";
    // sEnvPub starts as "(not asked)", so an empty string proves both that EnvNeed was called and
    // that the decided version was empty.
    EXPECT_EQ(RunOn(&stSecond, kUboot, 0, 1).lResult, 0);
    EXPECT_EQ(stSecond.sEnvPub, "");
}

// Of the four combinations only keyed with a bad signature fails. Unkeyed with a bad signature
// succeeds, because Verify is not called at all.
TEST(RunFlow, HandOverWithWordsRunsThePackagesToolOnlyAfterTheSignatureHolds) {
    for (bool bKeyed : {false, true}) {
        for (bool bGood : {false, true}) {
            RecordingEffects stFx;
            stFx.bKeyed = bKeyed;
            stFx.bSignatureGood = bGood;
            stFx.bWithTool = true;
            const int32_t lResult = RunHandOverOn(&stFx).lResult;
            std::vector<std::string> vWant = {"CheckRemote", "Fetch"};
            if (bKeyed) vWant.push_back("Verify");
            if (bKeyed && !bGood) {
                // The failure is reported straight after Verify, with neither ReadTable nor
                // RunTool in between.
                vWant.push_back("ReportFail");
                EXPECT_EQ(lResult, UPDATE_ERR_BAD_CRC);
            } else {
                vWant.insert(vWant.end(), {"ReadTable", "RunTool"});
                EXPECT_EQ(lResult, 0);
            }
            EXPECT_EQ(stFx.vCalls, vWant) << bKeyed << bGood;
        }
    }
}

namespace {

// Records the end's effects by name.
class RecordingEnd final : public UPDATE_EndEffects {
  public:
    std::vector<std::string> vCalls;
    void CleanAll() override { vCalls.emplace_back("CleanAll"); }
    void UnlockFlash() override { vCalls.emplace_back("UnlockFlash"); }
    // Only records the call and returns, so UPDATE_EndRun comes back and its result can be
    // checked.
    void Reboot() override { vCalls.emplace_back("Reboot"); }
};

}  // namespace

// UnlockFlash runs in every case. CleanAll comes before it only when a check failed. Reboot comes
// after it only outside a check, either on failure or when the reboot flag is set, so clearing the
// flag holds back the reboot of a successful run alone.
TEST(RunEnd, TheResultDecidesTheMessageTheCleanUpAndTheReboot) {
    struct Case {
        const char* pszName;
        int32_t lResult;
        uint16_t usCheck;
        uint16_t usReboot;
        std::vector<std::string> vCalls;
        const char* pszOut;  // the console's text
        // The low eight bits of the result, as a process can hand back no more: UPDATE_ERR_BAD_CRC
        // is -4, which gives 256 - 4 = 252, while a tool's status of 3 stays 3.
        int iStatus;
    };
    const std::vector<Case> vCases = {
        {"success",
         0,
         0,
         1,
         {"UnlockFlash", "Reboot"},
         "update uboot success!\nUpdate success. System reboot now...",
         0},
        {"success, -w", 0, 0, 0, {"UnlockFlash"}, "update uboot success!\n", 0},
        {"success, -check", 0, 1, 1, {"UnlockFlash"}, "update uboot success!\n", 0},
        {"failure",
         UPDATE_ERR_BAD_CRC,
         0,
         1,
         {"UnlockFlash", "Reboot"},
         "Update failed. System reboot soon...\n",
         252},
        {"failure, -w: reboots all the same",
         UPDATE_ERR,
         0,
         0,
         {"UnlockFlash", "Reboot"},
         "Update failed. System reboot soon...\n",
         255},
        {"stall",
         UPDATE_ERR_STALL,
         0,
         1,
         {"UnlockFlash", "Reboot"},
         "Update failed. System reboot soon...\n",
         251},
        {"failure, -check",
         UPDATE_ERR_BAD_CRC,
         1,
         1,
         {"CleanAll", "UnlockFlash"},
         "load or update failed!err:-4\n",
         252},
        {"a handed-over tool's status",
         3,
         1,
         0,
         {"CleanAll", "UnlockFlash"},
         "load or update failed!err:3\n",
         3},
    };
    EXPECT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
    for (const Case& c : vCases) {
        UPDATE_PARAM_S stParam{};
        // The success message names the image requested, hence "uboot" in the expected texts.
        stParam.usUpdateType = kUboot;
        stParam.usCheckFlag = c.usCheck;
        stParam.usRebootFlag = c.usReboot;
        RecordingEnd stEnd;
        testing::internal::CaptureStdout();
        const int32_t lEnd = UPDATE_EndRun(&stParam, c.lResult, stEnd);
        const std::string sOut = testing::internal::GetCapturedStdout();
        // UPDATE_EndRun passes the run's result through unchanged; only UPDATE_ExitStatus narrows
        // it.
        EXPECT_EQ(lEnd, c.lResult) << c.pszName;
        EXPECT_EQ(UPDATE_ExitStatus(lEnd), c.iStatus) << c.pszName;
        EXPECT_EQ(stEnd.vCalls, c.vCalls) << c.pszName;
        EXPECT_EQ(sOut, c.pszOut) << c.pszName;
    }
}

// The same successful end as for uboot, but with the first level bit set no success line is
// printed. The reboot flag is left at 0, so only UnlockFlash remains.
TEST(RunEnd, AFirstLevelRequestReportsNoImage) {
    EXPECT_EQ(UPDATE_InitPartLayout(&g_pstPartLayout), 0);
    UPDATE_PARAM_S stParam{};
    stParam.usUpdateType = kAll | UPDATE_FIRST_LEVEL_BIT;
    RecordingEnd stEnd;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_EndRun(&stParam, 0, stEnd), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stEnd.vCalls, std::vector<std::string>{"UnlockFlash"});
}

// The default facts have no tool, so ReadTable gives its entry a length of zero. The run then
// fails with UPDATE_ERR and goes straight to ReportFail, without reaching RunTool.
TEST(RunFlow, HandOverWithWordsOfAPackageWithoutAToolEndsBeforeAnyTool) {
    RecordingEffects stFx;
    const HandOverRun stRun = RunHandOverOn(&stFx);
    EXPECT_EQ(stRun.sOut, "RelocateUpdate failed.\n");
    EXPECT_EQ(stRun.lResult, UPDATE_ERR);
    EXPECT_EQ(stFx.vCalls,
              (std::vector<std::string>{"CheckRemote", "Fetch", "ReadTable", "ReportFail"}));
}
