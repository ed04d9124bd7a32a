/*
 * Checks how the Python script reader offers itself to the algorithm registry and how it fails
 * with no interpreter. The first test goes through the factory, because descriptor, created
 * instance and compatibility check must agree on when the algorithm is available. The second runs
 * the algorithm directly and judges it by its status and by the log lines caught meanwhile.
 */
#include "python/PythonScriptIoAlgorithm.h"
#include "tests/python/PythonTestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

TEST(PythonScriptIoAlgorithm, OffersItselfOnlyForOpeningPythonFiles)
{
    PythonScriptIoAlgorithmFactory const factory;
    ASSERT_EQ(factory.algorithmDescriptors().size(), 1u);
    AlgorithmFactory::Descriptor const& descriptor = factory.algorithmDescriptors()[0];
    EXPECT_EQ(descriptor.id, "PYTHON.PythonScriptIo");
    EXPECT_EQ(descriptor.name, "IO;Python Script");
    EXPECT_EQ(descriptor.attributes, 0);
    EXPECT_TRUE(descriptor.io);

    std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm("PYTHON.PythonScriptIo", DataList());
    ASSERT_NE(algorithm, nullptr);
    // The descriptor name puts a group before the semicolon; the instance reports only the part
    // after it.
    EXPECT_EQ(algorithm->factoryInfo().name(), "Python Script");
    auto* io = dynamic_cast<PythonScriptIoAlgorithm*>(algorithm.get());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->supportedFileExtensions(), std::vector<std::string>{"py"});
    EXPECT_EQ(io->ioMode(), IoAlgorithm::IoMode::Input);

    // A list that already holds an image must be refused on both routes, while the empty list
    // above was accepted.
    SharedImageSet image;
    DataList data;
    data.add(&image);
    Algorithm* created = nullptr;
    EXPECT_FALSE(PythonScriptIoAlgorithm::createCompatible(data, &created));
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(factory.instantiateAlgorithm("PYTHON.PythonScriptIo", data), nullptr);
}

TEST(PythonScriptIoAlgorithm, WithoutInterpreterFailsCleanly)
{
    PythonScriptIoAlgorithm algorithm;
    algorithm.setLocation("/tmp/script.py");
    TestSupport::LogCapture log;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    EXPECT_EQ(log.messages(Log::Error, "Python"), std::vector<std::string>{"Python is not available"});
}

}    // namespace
