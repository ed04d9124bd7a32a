#pragma once

#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataComponent.h"

#include <string>

namespace Ombrelix {

/// A data item of the platform (an image set, a mesh, ...): a name, a modality, a property group of its own and a
/// list of data components.
class Data
{
public:
    /// What kind of item it is. In filters, `Unknown` matches every kind.
    enum class Kind : int
    {
        Unknown = 0,
        ImageSet = 1,
        Mesh = 2,
        PointSet = 3
    };

    /// The imaging modality, numbered as project files, `.oxf` files and the windowing presets store it. `Label` marks
    /// label maps. What has no code of its own (PET, photographs, ...) is `NA`. In filters, `NA` matches every modality.
    enum class Modality : int
    {
        NA = 0,
        XRay = 1,
        CT = 2,
        MRI = 3,
        Ultrasound = 4,
        Video = 5,
        NM = 6,
        OCT = 7,
        Label = 8
    };

    /// The text form of a modality ("NA", "XRAY", "CT", "MRI", "ULTRASOUND", "VIDEO", "NM", "OCT", "LABEL").
    static std::string modalityString(Modality modality);
    /// The modality of a text form (case-insensitive) or of a decimal value; `NA` for anything else.
    static Modality stringToModality(std::string const& text);

    Data();
    Data(Data const&) = delete;
    Data& operator=(Data const&) = delete;
    virtual ~Data();

    virtual Kind kind() const = 0;

    std::string const& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    Modality modality() const { return m_modality; }
    void setModality(Modality modality) { m_modality = modality; }

    /// Free-form parameters that travel with the item (for example "topDown").
    Properties& properties() { return m_properties; }
    Properties const& properties() const { return m_properties; }

    /// The item's components. Reachable from a const item: attaching a component does not change the data itself.
    DataComponentList& components() const { return m_components; }

    /// Emitted by the destructor with the item's address, so that whoever shows or lists the item drops it. The
    /// item is no longer usable at that point: receivers compare the address, nothing more.
    mutable SignalImpl<false, Data const*> destroyed;

protected:
    /// Copies name, modality, properties and component clones from another item (for deep copies).
    void copyDataFrom(Data const& other);

private:
    std::string m_name;
    Modality m_modality = Modality::NA;
    Properties m_properties;
    mutable DataComponentList m_components;
};

}    // namespace Ombrelix
