/*
 * Helpers for tests of the tool widgets: message boxes are answered and recorded instead of
 * waiting for a user, widgets can be saved as pictures on request, and raw bytes are read from and
 * written to files.
 */
#pragma once

#include "widgets/UiHelpers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

/// Answers every message box and keeps its title and text.
struct RecordedBoxes
{
    RecordedBoxes()
    {
        // The handler captures `this`, so the object must stay at its address while installed.
        // Each box is answered with Ok.
        m_previous = UI::setMessageBoxAnswer([this](QMessageBox& box) {
            shown.push_back((box.windowTitle() + ": " + box.text()).toStdString());
            return int(QMessageBox::Ok);
        });
    }
    // Puts the earlier handler back, so nested recorders have to end in reverse order.
    ~RecordedBoxes() { UI::setMessageBoxAnswer(m_previous); }

    std::vector<std::string> shown;

private:
    UI::MessageBoxAnswer m_previous;
};

/// Saves the widget as a PNG under $OMBRELIX_RENDER_DIR, when that is set.
inline void renderForReview(QWidget& widget, QString const& name)
{
    // An unset variable reads as empty, so ordinary runs skip the picture.
    QByteArray const folder = qgetenv("OMBRELIX_RENDER_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(QString::fromUtf8(folder));
    // This replaces the global style variables and does not restore them.
    UI::g_uiStyleVariables = {{"blue", "#29abe2"}, {"darkGrey", "#3a3a3a"}, {"darkerGrey", "#2b2b2b"}, {"lighterGrey", "#8c8c8c"}};
    widget.resize(widget.sizeHint().expandedTo(QSize(420, 600)));
    EXPECT_TRUE(widget.grab().save(QString::fromUtf8(folder) + "/" + name + ".png"));
}

// An unreadable file gives an empty vector, not a failure.
inline std::vector<std::uint8_t> readBytes(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray const bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

inline void writeBytes(QString const& path, void const* data, std::size_t size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(static_cast<char const*>(data), qint64(size));
}

}    // namespace Ombrelix::TestSupport
