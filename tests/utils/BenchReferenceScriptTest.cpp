#include "bench/ReferenceScript.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(BenchReferenceScript, ScriptsBesideASourceAreFoundWhereverTheBuildFolderIs)
{
    // This file as the compiler named it: "../tests/…" from a build folder inside the source tree, "tests/…" from
    // one elsewhere.
    std::string const beside = BenchReference::scriptBeside(__FILE__, "BenchReferenceScriptTest.cpp");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(beside))) << beside;
    // A benchmark named from the top folder, and its Python reference.
    std::string const reference = BenchReference::scriptBeside("bench/DataListScanBench.cpp", "datalist_scan.py");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(reference))) << reference;
}
