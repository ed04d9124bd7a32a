#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Algorithm;

/// The frame a host puts around a panel it shows.
class ControllerDecorator
{
public:
    /// Parts of the frame's header, as flags.
    enum HeaderPart
    {
        Title = 1,
        CloseButton = 2,
    };

    /// Shows exactly the header parts in `parts` (flags of `HeaderPart`).
    virtual void setHeaderParts(int parts) = 0;

protected:
    ~ControllerDecorator() = default;
};

/// The panel of one algorithm instance in the host. The host creates it through `FactoryRegistry`, calls `init()`
/// once and destroys it before the algorithm.
class AlgorithmController
{
public:
    explicit AlgorithmController(Algorithm* algorithm);
    virtual ~AlgorithmController();
    AlgorithmController(AlgorithmController const&) = delete;
    AlgorithmController& operator=(AlgorithmController const&) = delete;

    Algorithm* algorithm() const { return m_algorithm; }

    /// Builds the panel.
    virtual void init() = 0;
    /// Where the host may place the panel (1 the side dock, 2 the bottom dock, 3 a floating window).
    virtual std::vector<int> supportedLocations() const { return {1, 2, 3}; }
    virtual int preferredLocation() const { return 1; }

    /// The frame the host put around the panel before `init()`; null when it shows the panel bare.
    ControllerDecorator* getDecorator() const { return m_decorator; }
    void setDecorator(ControllerDecorator* decorator) { m_decorator = decorator; }

private:
    Algorithm* m_algorithm;
    ControllerDecorator* m_decorator = nullptr;
};

/// Gives algorithms their panels; registered with `FactoryRegistry`.
class AlgorithmControllerFactory
{
public:
    explicit AlgorithmControllerFactory(std::string name);
    virtual ~AlgorithmControllerFactory();
    AlgorithmControllerFactory(AlgorithmControllerFactory const&) = delete;
    AlgorithmControllerFactory& operator=(AlgorithmControllerFactory const&) = delete;

    std::string const& name() const { return m_name; }

    /// A new panel for the algorithm, or null when this factory offers none.
    virtual std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const = 0;

private:
    std::string m_name;
};

}    // namespace Ombrelix
