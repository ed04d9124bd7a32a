#pragma once

#include "sdk/seg/Contour.h"

#include <QString>

#include <optional>

class QTableWidget;
class QTableWidgetItem;

namespace Ombrelix {
namespace Seg {
class ContoursStorageComponent;
}

/// The contour list of the contour tool: one row per listed contour with its name (editable), its frame (counted
/// from 1, on images of several frames only) and its creation mode. Every item of a row knows its contour by frame
/// and index within that frame.
class ContourTable
{
public:
    /// Which contours are listed.
    struct Filter
    {
        Seg::Contour::CreationMode modes = Seg::Contour::AllModes;
        /// The one frame listed; all frames without one.
        std::optional<int> frame;
        bool onlyActiveLabel = false;
        /// The active label, for `onlyActiveLabel`: without one nothing is listed.
        std::optional<int> activeLabel;
    };

    explicit ContourTable(QTableWidget& table) : m_table(table) {}

    /// Whole rows, one at a time, no row numbers, and a context menu of its own.
    void setUp() const;
    void clear() const;
    /// "Name", "Frame" (with frames) and "Creation Mode".
    void setColumns(bool withFrames) const;
    /// Lists the store's contours that pass the filter and selects the row of `selected`.
    void fill(Seg::ContoursStorageComponent const& store, Filter const& filter, bool withFrames, Seg::Contour const* selected) const;
    /// Makes the row of the contour at `index` in `frame` the current one, if it is listed.
    void setCurrentContour(int frame, int index) const;

    static int frameOf(QTableWidgetItem const& item);
    static int indexOf(QTableWidgetItem const& item);
    /// The contour an item stands for; null without item or store, or for an address that holds no contour.
    static Seg::Contour* contourOf(QTableWidgetItem const* item, Seg::ContoursStorageComponent const* store);
    static QString creationModeText(Seg::Contour::CreationMode mode);

private:
    QTableWidget& m_table;
};

}    // namespace Ombrelix
