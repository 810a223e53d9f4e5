// A test fixture that points the log facility at a private file for the
// test's life and reads it back.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "entry/update_log.h"
#include "test_files.h"

class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string sTemplate = testing::TempDir() + "logtestXXXXXX";
        int iFd = mkstemp(sTemplate.data());
        ASSERT_GE(iFd, 0);
        close(iFd);
        m_sPath = sTemplate;
        g_pstLogFile = fopen(m_sPath.c_str(), "a+");
        ASSERT_NE(g_pstLogFile, nullptr);
    }
    void TearDown() override {
        if (g_pstLogFile) fclose(g_pstLogFile);
        g_pstLogFile = nullptr;
        unlink(m_sPath.c_str());
    }
    std::string Contents() const { return ReadFile(m_sPath); }

    std::string m_sPath;
};
