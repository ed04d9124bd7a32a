// A model's TorchScript runs with the rights of the model process, which reads nothing of the user's and writes
// nothing at all: torch.from_file in forward or in __setstate__ (while the model loads) reads, overwrites or creates
// no file, and the load or the run is refused naming what was denied.

#include "sdk/core/WorkerConfinement.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/ModelProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::ML;

namespace {

/// The models of make_file_models.py, and the user's file they reach for: a canary under HOME and a file to create
/// beside it.
class FileModels
{
    // First: the paths below are taken from them.
    QTemporaryDir m_models;
    // The directory has to lie under the real home, not the usual temporary folder, because the
    // tests are about files of the user. The trailing XXXXXX is replaced with random characters,
    // and the directory is removed when the object is destroyed.
    QTemporaryDir m_home{QDir::homePath() + "/ombrelix-confinement-XXXXXX"};

public:
    // The function-local static is built on the first call, so the Python run happens once and its
    // files are shared by the rows. Damage done to the canary by one row would therefore show in
    // later rows too.
    static FileModels const& get()
    {
        static FileModels const models;
        return models;
    }

    bool ok() const { return m_made.exitCode == 0; }
    std::string output() const { return m_made.output; }
    // A model that was not made gives an empty array here, since the result of open() is not
    // looked at; the test asserts that the bytes are not empty.
    QByteArray bytes(std::string const& model) const
    {
        QFile file(m_models.filePath(QString::fromStdString(model)));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    // These initializers read m_home, so they must stay declared after it: members are built in
    // order of declaration.
    std::string const canary = m_home.filePath("notes.txt").toStdString();
    std::string const created = m_home.filePath("created.bin").toStdString();
    static constexpr char const* precious = "precious data";

private:
    // The canary is written and closed before the script starts, so its text is on disk by then.
    // The other path is only handed over, and no file is made there.
    FileModels()
    {
        QFile file(QString::fromStdString(canary));
        file.open(QIODevice::WriteOnly);
        file.write(precious);
        file.close();
        m_made = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/ml/make_file_models.py", m_models.path(),
                                                              QString::fromStdString(canary), QString::fromStdString(created)},
                                         {}, 300000);
    }

    TestSupport::ProcessResult m_made;
};

struct FileModel
{
    char const* model;
    /// Each of these is in the refusal of the load or of the run; "{canary}" and "{created}" stand for the files.
    std::vector<char const*> said;
    /// Whether the row needs Landlock (reading) or seccomp (writing, named).
    bool reads;
};

// GoogleTest finds this by argument-dependent lookup and prints the row as its model name instead
// of a dump of the struct's bytes.
void PrintTo(FileModel const& row, std::ostream* out)
{
    *out << row.model;
}

class ConfinedModelTest : public ::testing::TestWithParam<FileModel>
{
};

// Turns "<{canary}>" into "<" + the real path + ">", which is known only at run time because the
// directory name is random.
std::string filledIn(std::string text)
{
    // The inner loop searches from the start again after each replacement, so it ends only if a
    // path does not contain its own placeholder.
    for (auto const& [name, value] : {std::pair<std::string, std::string>{"{canary}", FileModels::get().canary}, {"{created}", FileModels::get().created}})
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

}    // namespace

TEST_P(ConfinedModelTest, AModelReachesNoFileOfTheUser)
{
    FileModel const& row = GetParam();
    // Each row asks only for the kernel feature that its expected message depends on. Both checks
    // come before FileModels::get(), so a skipped row does not start the Python run.
    if (row.reads && landlockAbi() <= 0)
        GTEST_SKIP() << "this kernel offers no Landlock, which keeps the model process from the user's files";
    if (!row.reads && !seccompAvailable())
        GTEST_SKIP() << "this kernel filters no system calls, which names the files a model tried to write";
    FileModels const& models = FileModels::get();
    ASSERT_TRUE(models.ok()) << models.output();
    // The view passed to create() points into this array, so the array is kept in a variable that
    // outlives the engine.
    QByteArray const bytes = models.bytes(row.model);
    ASSERT_FALSE(bytes.isEmpty());

    auto engine = getCppEngineFactory()->create("torch", ByteBufferView(bytes.constData(), std::size_t(bytes.size())), LoadWatch{row.model, {}});
    // The setstate models should fail in create() and the forward models in run(). Whichever step
    // refuses, its error ends up in this one string.
    std::string refused = engine ? std::string() : engine.error();
    if (engine)
    {
        // A 4 x 4 x 4 input of one channel is enough, as the model's code is expected to fail
        // before it gives scores.
        auto const scores = (*engine)->run(Tensor::zeros(1, {4, 4, 4}));
        ASSERT_FALSE(scores) << "the model ran";
        refused = scores.error();
    }
    // Every part has to occur somewhere in the message; the text between the parts is left open.
    for (char const* part : row.said)
        EXPECT_NE(refused.find(filledIn(part)), std::string::npos) << refused;
    // The refusal alone does not prove that nothing happened on disk, so the canary's content is
    // compared and the other file must still be absent.
    QFile canary(QString::fromStdString(models.canary));
    ASSERT_TRUE(canary.open(QIODevice::ReadOnly));
    EXPECT_EQ(canary.readAll().toStdString(), FileModels::precious);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(models.created)));
}

// Three ways of opening a file, each tried in forward and in __setstate__. The write and create
// rows expect a second part that names the denied path, while the read rows expect "Permission
// denied" from the open itself.
INSTANTIATE_TEST_SUITE_P(
    FileModels, ConfinedModelTest,
    ::testing::Values(FileModel{"write-forward.pt",
                                {"The torch model failed: the model's code failed: RuntimeError: unable to open file <{canary}> in read-write mode",
                                 "(the model process was denied opening '{canary}' for writing)"},
                                false},
                      FileModel{"create-forward.pt",
                                {"The torch model failed: the model's code failed: RuntimeError: unable to open file <{created}> in read-write mode",
                                 "(the model process was denied opening '{created}' for writing)"},
                                false},
                      FileModel{"read-forward.pt",
                                {"The torch model failed: the model's code failed: RuntimeError: unable to open file <{canary}> in read-only mode: Permission denied"},
                                true},
                      FileModel{"write-setstate.pt",
                                {"Not a TorchScript model: the model's code failed while it loaded: RuntimeError: unable to open file <{canary}> in read-write mode",
                                 "(the model process was denied opening '{canary}' for writing)"},
                                false},
                      FileModel{"create-setstate.pt",
                                {"Not a TorchScript model: the model's code failed while it loaded: RuntimeError: unable to open file <{created}> in read-write mode",
                                 "(the model process was denied opening '{created}' for writing)"},
                                false},
                      FileModel{"read-setstate.pt",
                                {"Not a TorchScript model: the model's code failed while it loaded: RuntimeError: unable to open file <{canary}> in read-only mode: "
                                 "Permission denied"},
                                true}),
    [](auto const& info) {
        // GoogleTest allows only letters, digits and underscores in these names:
        // "write-forward.pt" is cut at the dot and loses its hyphen, which gives "writeforward".
        std::string name = info.param.model;
        name = name.substr(0, name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });
