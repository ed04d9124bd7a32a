#include "widgets/ElidedLabel.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

QImage rendering(QWidget& widget)
{
    return widget.grab().toImage();
}

}    // namespace

TEST(ElidedLabel, NarrowLabelCutsTheTextAtTheRightAndWideningShowsMore)
{
    QString const text = "CT thorax with contrast, portal venous phase";
    ElidedLabel label;
    label.setText(text);
    label.resize(80, label.sizeHint().height());
    QString const narrow = label.elidedText();
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(narrow.chopped(1)));
    EXPECT_EQ(label.text(), text);

    // Painted exactly as a plain label showing the cut text.
    QLabel reference;
    reference.setText(narrow);
    reference.resize(label.size());
    EXPECT_EQ(rendering(label), rendering(reference));

    label.resize(160, label.height());
    EXPECT_GT(label.elidedText().size(), narrow.size());
    label.resize(label.sizeHint().width() + 10, label.height());
    EXPECT_EQ(label.elidedText(), text);
}

TEST(ElidedLabel, LayoutsMayShrinkItToOnePixel)
{
    ElidedLabel label;
    label.setText("Liver");
    EXPECT_EQ(label.minimumSizeHint(), QSize(1, label.sizeHint().height()));
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(label.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}
