#pragma once

#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include <map>
#include <memory>
#include <set>

namespace Ombrelix {
class Project;
}

namespace Ombrelix::Dadoru {

/// The project's annotation instructions as shown in the project window. Images the HTML refers to are read once
/// each: for a local project from files inside the project folder (a reference that leads outside it shows no
/// image), for a remote project from the project's server with the user's authorisation. They come from outside, so
/// they are read off the GUI thread and decoded in a reader process: the document shows no image until its picture
/// has arrived, then lays itself out again.
class InstructionsTextDocument : public QTextDocument
{
public:
    explicit InstructionsTextDocument(Project const& project);
    ~InstructionsTextDocument() override;

    /// How many images were read (or fetched) so far, or are being read.
    int imagesRead() const { return m_imagesRead; }
    /// Whether an image is still being read.
    bool readingImages() const { return !m_reading.empty(); }

protected:
    QVariant loadResource(int type, QUrl const& name) override;

private:
    void startReading(QUrl const& name);
    void imageRead(QUrl const& name, QImage const& image);

    /// Where a reading thread hands its image: this document until it ends.
    struct Delivery;

    Project const& m_project;
    std::shared_ptr<Delivery> m_delivery;
    std::map<QUrl, QImage> m_images;
    std::set<QUrl> m_reading;
    int m_imagesRead = 0;
};

}    // namespace Ombrelix::Dadoru
