#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class DataSourceComponent;

class SharedImageSet;

/// An algorithm that reads data from a location (a file, folder or URL text) or writes its input data there.
///
/// Used once: optionally configured, given a progress and a location in either order, computed, then its status is
/// read and, for a reader, its output taken. The location is the parameter "location" of the configuration.
class IoAlgorithm : public Algorithm
{
public:
    enum class IoMode : int
    {
        Input = 0,
        Output = 1,
    };

    /// Kinds of location an algorithm takes (bits).
    enum Location : int
    {
        File = 1,
        Folder = 2,
    };

    IoAlgorithm(IoMode mode, int locations);
    ~IoAlgorithm() override;

    IoMode ioMode() const { return m_ioMode; }
    virtual int supportedLocations() const { return m_locations; }
    /// Lower-case extensions without the leading dot ("nii.gz"), best known first; empty when any name will do.
    virtual std::vector<std::string> supportedFileExtensions() const;

    virtual void setLocation(std::string const& location) { m_location = location; }
    /// Why the last computation failed, or why a read found nothing, in words a user can read; empty otherwise.
    std::string const& message() const { return m_message; }
    std::string const& location() const { return m_location.value(); }

    /// Applies the application-wide IO settings; factories call it on every instance they make.
    virtual void configureFromGlobalSettings();

    /// A reader that would read the last source noted on the data again: the registered reader of that identifier,
    /// configured as then and pointed at the same location. Null when nothing is noted or the reader is unknown.
    static std::unique_ptr<IoAlgorithm> createFromLastDataSource(DataSourceComponent const& sources);

protected:
    void setMessage(std::string message) { m_message = std::move(message); }

    /// Notes on a read image set where it came from: this reader, its location and configuration, and the index of
    /// the set in the file. Without a factory identity nothing is noted (importers then record the source).
    void recordSource(SharedImageSet& images, int indexInFile = 0) const;

private:
    IoMode m_ioMode;
    int m_locations;
    Parameter<std::string> m_location{"location", ""};
    std::string m_message;
};

}    // namespace Ombrelix
