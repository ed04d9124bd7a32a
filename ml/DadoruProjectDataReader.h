#pragma once

#include "sdk/ml/DataLoader.h"
#include "widgets/TagFilterState.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {
class Project;
class Properties;
}    // namespace Ombrelix

namespace Ombrelix::ML {

/// Reads an annotation project (a local folder or a remote project on a labels server) as training data: one item
/// per selected dataset with its image under "data_name", and per configured pixelwise layer, geometric-annotation
/// layer or tag its label map (values remapped), its landmarks or boxes, or its value, under the entry's field name.
/// Registered with the data-reader factory as "dadoru_project".
///
/// Configuration record: parameters "path" (required), "access_token", "shuffle", "data_name" ("images"),
/// "crop_to_roi", "internally_update_project"; sub-groups "layers" and "tags" (one group per layer or tag, named
/// after it, with an optional "field_name" and "value name" = target value entries) and "filter" (tag name = filter
/// text, "match" = any|all, "invert").
///
/// Not thread-safe: one call at a time, as the framework makes them.
class DadoruProjectDataReader : public DataReader
{
public:
    /// Configures the reader from the record and opens the project; throws ParamException and DataLoaderException.
    explicit DadoruProjectDataReader(Properties const& properties);
    /// Opens the project at `path` and delivers the image of every dataset, shuffled when asked.
    DadoruProjectDataReader(std::string const& path, bool shuffle, bool verbose);
    ~DadoruProjectDataReader() override;

    /// Reads the parameters and sections anew (earlier sections are forgotten), then opens and selects again.
    void configure(Properties const* properties) override;
    /// Writes the parameters, never the access token.
    void configuration(Properties* properties) const override;

    std::optional<DataItem> next() override;
    std::optional<std::size_t> size() const override;
    /// Rewinds to the first selected dataset and, with "shuffle", draws a new order.
    void reset() override;

    /// Opens the project, builds the filter and the mappings and selects the datasets; nothing once initialised.
    void init();

    /// The dataset filter of the "filter" entries over the project's tags; throws DataLoaderException for a key
    /// that names no tag and for an enumeration value that names no value of its tag.
    static TagFilterState tagFilterFromConfiguration(std::map<std::string, std::string> const& entries, Project const& project);

    /// Per configured name: value position (label, annotation type, enumeration value) -> target value.
    std::map<std::string, std::map<std::uint16_t, std::uint16_t>> const& valueMappings() const { return m_valueMappings; }
    /// Per configured name: the element name of its data.
    std::map<std::string, std::string> const& fieldNames() const { return m_fieldNames; }
    /// Indices of the selected datasets in the project, in delivery order.
    std::vector<std::size_t> const& selection() const { return m_selection; }
    Project const* project() const { return m_project.get(); }

private:
    bool readMappingSection(Properties const& properties, std::string const& section, std::map<std::string, std::string>& takenFieldNames);
    void openRemoteProject(std::string const& url);
    void openLocalProject(std::string const& path);
    void generateTagMapping();
    void validateProjectCompatibility() const;
    void prepareDatasetSelection();
    void logMappingSummary() const;
    void shuffleSelection();

    AdvancedParameter<std::string> m_path{this, "path", "", true};
    AdvancedParameter<std::string> m_accessToken{this, "access_token", ""};
    AdvancedParameter<bool> m_shuffle{this, "shuffle", false};
    AdvancedParameter<std::string> m_dataName{this, "data_name", "images"};
    AdvancedParameter<bool> m_cropToRoi{this, "crop_to_roi", false};
    AdvancedParameter<bool> m_internallyUpdateProject{this, "internally_update_project", false};

    std::unique_ptr<Project> m_project;
    /// Per configured name: value name -> target value, as configured.
    std::map<std::string, std::map<std::string, std::uint16_t>> m_labelValues;
    std::map<std::string, std::map<std::uint16_t, std::uint16_t>> m_valueMappings;
    std::map<std::string, std::string> m_fieldNames;
    std::map<std::string, std::string> m_filterEntries;
    TagFilterState m_tagFilter;
    std::size_t m_position = 0;
    std::vector<std::size_t> m_selection;
    bool m_initialized = false;
};

}    // namespace Ombrelix::ML
