/*
 * Calls runMainLoop inside the test process with three commands that must fail, and compares the
 * exact text on standard error and the boxes asked for. The stream buffers and the dialog answerer
 * are global to the process, so the test swaps them in and has to put them back.
 */
#include "app/MainLoop.h"
#include "sdk/qt/DialogSeam.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;

TEST(MainLoop, FailingCommandsEndNonZeroWithTheirMessageOnStandardError)
{
    struct Case
    {
        Args::Command command;
        std::string message;
    };
    std::vector<Case> const cases = {
        {Args::ExportCommand{"/p", "/out", std::nullopt}, "The folder /p does not exist\n"},
        {Args::OpenProjectCommand{}, "No project path specified or no recent projects available.\n"},
        {Args::AnnotateCommand{std::nullopt, std::nullopt, "layers.yaml", std::nullopt}, "Project configuration failed\n"},
    };
    std::vector<QString> shownBoxes;
    // Records each request and answers Ok at once, so no real box waits for a click.
    QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
        shownBoxes.push_back(request.title + ": " + request.text);
        QtHelpers::DialogAnswer answer;
        answer.code = QMessageBox::Ok;
        return std::optional(answer);
    });
    for (Case const& c : cases)
    {
        std::ostringstream out;
        std::ostringstream err;
        std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
        Args::ParsedArgs args;
        args.command = c.command;
        int const exitCode = runMainLoop(args, {});
        // Restored before the expectations, because the string streams end with this round and
        // must not stay behind std::cout and std::cerr.
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        EXPECT_NE(exitCode, 0) << c.message;
        EXPECT_EQ(err.str(), c.message);
        EXPECT_EQ(out.str(), "");
    }
    // The answerer refers to the local shownBoxes and must be gone before the test returns.
    QtHelpers::setDialogAnswerer({});
    EXPECT_EQ(shownBoxes, std::vector<QString>{"Error: Project configuration failed"}) << "only quick annotation asks the user";
}
