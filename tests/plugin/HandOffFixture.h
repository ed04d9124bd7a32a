/*
 * Lets a test hand a dataset of the on-disk project to an external viewer and get back the
 * workspace that the viewer was given. SetUp builds the project through the base fixture,
 * initialises the plug-in and puts a shell script in the viewer's place. The script copies its
 * first argument into a folder named by an environment variable, so handOff() can wait for the
 * copy there and return its path.
 */
#pragma once

#include "tests/plugin/HostProjectFixture.h"
#include "tests/support/TestSupport.h"

#include "files/GeometricAnnotationFiles.h"
#include "model/DataDescriptor.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/QuorbelPlugin.h"
#include "sdk/core/GlobalSettings.h"
#include "utils/DadoruSettings.h"
#include "widgets/UiHelpers.h"
#include "widgets/ViewerHandOff.h"

#include <QDir>
#include <QFile>

namespace Ombrelix::PluginTest {

/// The plug-in's algorithms in this process, as the host would have them after loading it.
inline void registerPluginOnce()
{
    static QuorbelPlugin plugin;
    // The initialiser of a function-local static runs once, so later tests in the same process
    // skip init() but still assert its first result.
    static bool const done = [] {
        UI::g_uiStyleVariables.clear();
        return plugin.init() == 0;
    }();
    ASSERT_TRUE(done);
}

class HandOffToHost : public HostProjectTest
{
protected:
    void SetUp() override
    {
        HostProjectTest::SetUp();
        registerPluginOnce();
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "HostStandIn"));
        m_received = m_dir.path() + "/received";
        QDir().mkpath(m_received);
        // Must be set before the viewer starts, since a child process takes its environment from
        // this one.
        qputenv("STUB_VIEWER_OUT", m_received.toUtf8());
        QString const viewer = m_dir.path() + "/viewer";
        QFile script(viewer);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ncp \"$1\" \"$STUB_VIEWER_OUT/handed.oxw\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DadoruSettings settings;
        settings.m_dodazezaRedidPath = viewer.toStdString();
    }

    /// Adds the scan with a label map and two landmarks, and hands it to the (stub) viewer; the workspace it got.
    QString handOff()
    {
        Dadoru::ProjectWrapper wrapper;
        EXPECT_TRUE(wrapper.load(folder()));
        DataDescriptor* dataset = wrapper.addData(*m_image, hostLabelMap("scan labels", 1).get(), {}, "handed");
        EXPECT_NE(dataset, nullptr);
        IO::FrameAnnotations landmarks(1);
        // The types are indices into the base fixture's layer: 0 is Apex, 1 is Base.
        landmarks[0].push_back({0, Eigen::Vector3d(2, 2, 0)});
        landmarks[0].push_back({1, Eigen::Vector3d(5, 3, 0)});
        EXPECT_TRUE(IO::saveGeometricAnnotations(landmarks, dataset->geometricAnnotations()->dataPath()));
        m_labelFile = dataset->pixelwise()->dataPath();
        EXPECT_TRUE(wrapper.save());
        UI::openInViewer(*wrapper.project(), *dataset, true, {});
        QString const handed = m_received + "/handed.oxw";
        // The script runs as a process of its own, so its copy may appear only after openInViewer
        // has returned.
        EXPECT_TRUE(TestSupport::eventually([&] { return QFile::exists(handed); }));
        return handed;
    }

    QString m_received;
    QString m_labelFile;
};

}    // namespace Ombrelix::PluginTest
