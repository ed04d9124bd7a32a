// The application's Python bridge: hands images and label maps to a user's script as numpy arrays and takes the
// script's label map back.

#include "sdk/image/SharedImageSet.h"
#include "sdk/python/interpreter/CPythonSupport.h"
#include "utils/DadoruPythonBridgeInterface.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace Ombrelix {

namespace {

/// The Python half of the bridge: loading a script, stacking frames into one array, checking a script's result.
constexpr char runnerSource[] = R"PY(
import numpy
import runpy


def load(path):
    namespace = runpy.run_path(path, run_name="__dadoru_script__")
    process = namespace.get("process")
    if not callable(process):
        raise ValueError("The script " + path + " does not define a function process(image, labels, info)")
    return process


def stack(frames):
    """frames: (bytes view, dtype, shape) of each frame; the views are copied, never kept."""
    return numpy.stack([numpy.frombuffer(view, dtype=dtype).reshape(shape) for view, dtype, shape in frames])


def label_map(result):
    if result is None:
        return None
    array = numpy.asarray(result)
    if array.ndim != 4:
        raise ValueError("The script must return a label map with the axes (frame, slice, row, column), not "
                         + str(array.ndim) + " axes")
    if array.dtype != numpy.uint8:
        if array.dtype != numpy.bool_ and not numpy.issubdtype(array.dtype, numpy.integer):
            raise ValueError("The label map of the script must hold integers, not " + str(array.dtype))
        if array.size and (array.min() < 0 or array.max() > 255):
            raise ValueError("The label values of the script must lie between 0 and 255")
        array = array.astype(numpy.uint8)
    return numpy.ascontiguousarray(array)


def run_preprocessing(path, image, labels):
    """Runs an export pre-processing script afresh and calls its process(input, labels)."""
    namespace = runpy.run_path(path, init_globals={"process": None}, run_name="__dadoru_export_script__")
    process = namespace.get("process")
    if not callable(process):
        raise ValueError("The script " + path + " does not define a function process(input, labels)")
    result = process(image, labels)
    if not isinstance(result, (tuple, list)):
        return []
    return [label_map(entry) if index == 1 and _axes(entry) == 4 else image_array(entry) for index, entry in enumerate(result)]


_PIXEL_TYPES = (numpy.int8, numpy.uint8, numpy.int16, numpy.uint16, numpy.int32, numpy.uint32, numpy.float32)


def _axes(entry):
    return entry.ndim if isinstance(entry, numpy.ndarray) else None


def image_array(entry):
    """entry as a native, C-contiguous array of a pixel type with four or five axes; None when it is no image."""
    if not isinstance(entry, numpy.ndarray) or entry.ndim not in (4, 5):
        return None
    array = entry
    if array.dtype == numpy.bool_:
        array = array.astype(numpy.uint8)
    elif array.dtype == numpy.float64:
        array = array.astype(numpy.float32)
    elif array.dtype in (numpy.int64, numpy.uint64):
        narrow = numpy.int32 if array.dtype == numpy.int64 else numpy.uint32
        limits = numpy.iinfo(narrow)
        if array.size and (array.min() < limits.min or array.max() > limits.max):
            raise ValueError("The image values of the script do not fit 32-bit integers")
        array = array.astype(narrow)
    elif array.dtype.type not in _PIXEL_TYPES:
        return None
    return numpy.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))
)PY";

// Gives the dtype text that stack() hands to numpy.frombuffer. The "=" asks for native byte order,
// which is how the frame lies in memory; one-byte types have no order to state.
char const* numpyType(PixelType type)
{
    switch (type)
    {
    case PixelType::Byte: return "i1";
    case PixelType::UByte: return "u1";
    case PixelType::Short: return "=i2";
    case PixelType::UShort: return "=u2";
    case PixelType::Int: return "=i4";
    case PixelType::UInt: return "=u4";
    case PixelType::Float: return "=f4";
    }
    // Reached when the value is none of the enumerators above, so an odd pixel type ends in an
    // exception instead of a wrongly read array.
    throw std::runtime_error("The image has an unknown pixel type");
}

// Wraps the result of a Python call that returns a new reference, turning null into a C++
// exception. Borrowed references, such as those of PyModule_GetDict and PyList_GetItem, must not
// go through here, because the Ref would give up a count it does not own.
CPython::Ref checked(PyObject* object)
{
    if (!object)
        CPython::throwError();
    return CPython::Ref(object);
}

/// The C-contiguous buffer of a Python object (with its format), released when it goes out of scope.
struct ContiguousBuffer
{
    // When the request fails the constructor throws, so the destructor does not run and no
    // unfilled buffer is released.
    explicit ContiguousBuffer(PyObject* object)
    {
        // The contiguous request also fills in the shape, and it fails for an array with gaps,
        // which the frame-wise memcpy of the callers could not read. Write access is not asked
        // for, so read-only arrays are accepted too.
        if (PyObject_GetBuffer(object, &buffer, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
            CPython::throwError();
    }
    // Needs the interpreter lock; the views are locals of functions that run while a public method
    // holds it.
    ~ContiguousBuffer() { PyBuffer_Release(&buffer); }
    // A copy would release the same buffer a second time.
    ContiguousBuffer(ContiguousBuffer const&) = delete;
    ContiguousBuffer& operator=(ContiguousBuffer const&) = delete;

    // Holds its own reference to the exporting object, so the bytes stay valid as long as this
    // view exists.
    Py_buffer buffer;
};

// Keeps the runner module and the last loaded script's process function. Public entry points take
// the interpreter lock before touching Python, and the private helpers rely on it being held. The
// lock is declared first in each of them, so the references declared after it are dropped before
// it is given back.
class PythonBridge final : public DadoruPythonBridgeInterface
{
public:
    PythonBridge()
    {
        CPython::GilLock lock;
        // Built in a local first, so that a failure releases it while the lock is still held.
        CPython::Ref runner = checked(PyModule_New("ombrelix_dadoru_bridge"));
        PyObject* namespaceDict = PyModule_GetDict(runner.get());    // borrowed
        // A new module's dictionary has no builtins, and the import statements in runnerSource
        // need __import__ from there.
        if (PyDict_SetItemString(namespaceDict, "__builtins__", PyEval_GetBuiltins()) != 0)
            CPython::throwError();
        // The same dictionary serves as globals and locals, so the functions become attributes of
        // the module: they can call one another, and PyObject_CallMethod finds them by name later.
        checked(PyRun_String(runnerSource, Py_file_input, namespaceDict, namespaceDict));
        m_runner.swap(runner);
    }

    ~PythonBridge() override
    {
        // Start-up's owner of the bridge may outlive the interpreter: then Python's objects are gone already.
        if (!Py_IsInitialized())
        {
            // The pointers are given up without lowering a reference count, which leaves the
            // members' own destructors nothing to do.
            m_script.release();
            m_runner.release();
            return;
        }
        CPython::GilLock lock;
        // Done by hand because the members are destroyed after this body, when the lock is no
        // longer held.
        m_script.reset();
        m_runner.reset();
    }

    // Loads the script, keeps its process function for later runLoadedScript calls and runs it at
    // once. The result is null when the script returns None; Python errors arrive as exceptions.
    // The DataDescriptor is ignored.
    std::unique_ptr<SharedImageSet> runScriptFile(std::string const& scriptPath, SharedImageSet* image, SharedImageSet* labels,
                                                  DataDescriptor*) override
    {
        CPython::GilLock lock;
        // Dropped before loading, so that after a failed load runLoadedScript reports a missing
        // script instead of quietly running the previous one.
        m_script.reset();
        m_script = checked(PyObject_CallMethod(m_runner.get(), "load", "(O)", CPython::Ref(checkedText(scriptPath)).get()));
        return run(image, labels);
    }

    // Calls the kept function again without reading the file, so edits to the script take effect
    // after the next runScriptFile.
    std::unique_ptr<SharedImageSet> runLoadedScript(SharedImageSet* image, SharedImageSet* labels, DataDescriptor*) override
    {
        CPython::GilLock lock;
        if (!m_script)
            throw std::runtime_error("No Python script has been loaded");
        return run(image, labels);
    }

    // Runs the file afresh and leaves m_script alone. The vector keeps the positions of the
    // script's tuple or list, with null for an entry that is no image: (array, array, "x") gives
    // an image, a label map and null. Any other return value gives an empty vector.
    std::vector<std::unique_ptr<SharedImageSet>> runPreprocessingScript(std::string const& scriptPath, SharedImageSet const& input,
                                                                        SharedImageSet const* labels) override
    {
        CPython::GilLock lock;
        if (input.empty())
            throw std::runtime_error("The Python script needs an image");
        CPython::Ref imageArray = toArray(input);
        // Missing or empty labels reach the script as None, since stack() cannot join an empty
        // list.
        CPython::Ref labelArray = labels && !labels->empty() ? toArray(*labels) : CPython::Ref::borrow(Py_None);
        CPython::Ref path(checkedText(scriptPath));
        CPython::Ref entries = checked(PyObject_CallMethod(m_runner.get(), "run_preprocessing", "(OOO)", path.get(), imageArray.get(), labelArray.get()));

        std::vector<std::unique_ptr<SharedImageSet>> result;
        for (Py_ssize_t i = 0; i < PyList_Size(entries.get()); ++i)
        {
            PyObject* entry = PyList_GetItem(entries.get(), i);    // borrowed
            // A null is stored rather than skipped, because the position carries meaning: entry 1
            // is the label map. It is named after the given labels, or after the input without
            // them, while its spacing and placement come from the input.
            if (entry == Py_None)
                result.push_back(nullptr);
            else if (i == 1)
                result.push_back(asLabelMap(toImageSet(entry, input), labels ? *labels : input));
            else
                result.push_back(toImageSet(entry, input));
        }
        return result;
    }

private:
    static std::unique_ptr<SharedImageSet> asLabelMap(std::unique_ptr<SharedImageSet> images, SharedImageSet const& namedAfter)
    {
        // toImageSet has copied the input's modality and name, so both are replaced here.
        images->setModality(Data::Modality::Label);
        images->setName(namedAfter.name());
        return images;
    }

    // Returns a new reference that the caller must own. The bytes are decoded as UTF-8, so a path
    // or name in another encoding ends in an exception.
    static PyObject* checkedText(std::string const& text)
    {
        PyObject* object = PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
        if (!object)
            CPython::throwError();
        return object;
    }

    // Shared by both script calls; the caller holds the lock and has set m_script. The data goes
    // from image to numpy array, through process(), then through label_map() for checking, and
    // back into an image set.
    std::unique_ptr<SharedImageSet> run(SharedImageSet* image, SharedImageSet* labels)
    {
        if (!image || image->empty())
            throw std::runtime_error("The Python script needs an image");
        CPython::Ref imageArray = toArray(*image);
        CPython::Ref labelArray = labels && !labels->empty() ? toArray(*labels) : CPython::Ref::borrow(Py_None);
        CPython::Ref info = infoOf(*image);
        // The closing nullptr marks the end of the argument list.
        CPython::Ref result = checked(PyObject_CallFunctionObjArgs(m_script.get(), imageArray.get(), labelArray.get(), info.get(), nullptr));
        // Here integer and boolean arrays become contiguous unsigned bytes, so a True/False mask
        // arrives as 1 and 0, while a value such as 300 raises an error.
        CPython::Ref labelMap = checked(PyObject_CallMethod(m_runner.get(), "label_map", "(O)", result.get()));
        if (labelMap.get() == Py_None)
            return nullptr;
        return toLabelMap(labelMap.get(), *image);
    }

    /// One array of every frame; the frames' bytes are copied, so Python keeps nothing of the image.
    CPython::Ref toArray(SharedImageSet const& set) const
    {
        // The set must hold at least one frame, and all frames must share one shape, otherwise
        // numpy.stack raises an error.
        CPython::Ref frames = checked(PyList_New(0));
        for (int i = 0; i < set.size(); ++i)
        {
            MemImage const& frame = *set.mem(i);
            // The view does not own the pixels. PyBUF_READ makes it read-only for Python, in spite
            // of the const_cast the function's signature asks for.
            CPython::Ref view = checked(PyMemoryView_FromMemory(static_cast<char*>(const_cast<void*>(frame.data())),
                                                                Py_ssize_t(frame.byteSize()), PyBUF_READ));
            // Slowest axis first. Two frames of 512 by 256 pixels and one slice stack to (2, 1,
            // 256, 512); with three channels they stack to (2, 1, 256, 512, 3). A single channel
            // gets no axis of its own.
            CPython::Ref shape = checked(frame.channels() > 1
                                             ? Py_BuildValue("(iiii)", frame.slices(), frame.height(), frame.width(), frame.channels())
                                             : Py_BuildValue("(iii)", frame.slices(), frame.height(), frame.width()));
            CPython::Ref entry = checked(Py_BuildValue("(OsO)", view.get(), numpyType(frame.type()), shape.get()));
            // The list takes its own reference, so the Ref still has to release this one.
            if (PyList_Append(frames.get(), entry.get()) != 0)
                CPython::throwError();
        }
        return checked(PyObject_CallMethod(m_runner.get(), "stack", "(O)", frames.get()));
    }

    // Builds the third argument of process(). The name is always there, but "id" and "projectDir"
    // are left out when the image lacks that property, so a script has to allow for their absence.
    static CPython::Ref infoOf(SharedImageSet const& image)
    {
        CPython::Ref info = checked(PyDict_New());
        auto put = [&](char const* key, std::string const& value) {
            CPython::Ref text(checkedText(value));
            if (PyDict_SetItemString(info.get(), key, text.get()) != 0)
                CPython::throwError();
        };
        put("name", image.name());
        for (char const* key : {"id", "projectDir"})
            if (std::string value; image.properties().param(key, value))
                put(key, value);
        return info;
    }

    /// A label map from a C-contiguous unsigned 8-bit array with the axes (frame, slice, row, column).
    static std::unique_ptr<SharedImageSet> toLabelMap(PyObject* array, SharedImageSet const& image)
    {
        // Declared ahead of the copying, because the bytes are valid only while the view lives.
        ContiguousBuffer const view(array);
        Py_buffer const& buffer = view.buffer;
        // label_map() already ensures this; the test guards the byte arithmetic below, which
        // assumes one byte per label.
        if (buffer.ndim != 4 || buffer.itemsize != 1)
            throw std::runtime_error("The label map of the script is not an 8-bit array with four axes");

        auto labels = std::make_unique<SharedImageSet>();
        labels->setModality(Data::Modality::Label);
        labels->setName(image.name());
        // The array counts slice, row, column, while images count width, height, slices. Shape (2,
        // 1, 256, 512) becomes 512 by 256 by 1, with 131072 bytes per frame, so frame 1 starts at
        // byte 131072.
        Eigen::Vector3i const dimensions(int(buffer.shape[3]), int(buffer.shape[2]), int(buffer.shape[1]));
        std::size_t const frameBytes = std::size_t(buffer.shape[1] * buffer.shape[2] * buffer.shape[3]);
        for (Py_ssize_t i = 0; i < buffer.shape[0]; ++i)
        {
            auto frame = std::make_unique<TypedImage<std::uint8_t>>(dimensions);
            std::memcpy(frame->data(), static_cast<char const*>(buffer.buf) + std::size_t(i) * frameBytes, frameBytes);
            Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
            // Frames beyond the image's count keep the identity matrix and the spacing a new image
            // starts with.
            if (i < image.size())
            {
                frame->setSpacing(image.img(int(i))->descriptor().spacing(), image.img(int(i))->descriptor().isMetric());
                matrix = image.matrix(int(i));
            }
            labels->add(std::move(frame), matrix);
        }
        return labels;
    }

    /// An image set from a C-contiguous array with the axes (frame, slice, row, column[, channel]) of a pixel type;
    /// frame i takes the spacing and placement of `like`'s frame i, or of its last frame beyond its count.
    static std::unique_ptr<SharedImageSet> toImageSet(PyObject* array, SharedImageSet const& like)
    {
        ContiguousBuffer const view(array);
        Py_buffer const& buffer = view.buffer;
        if (buffer.ndim != 4 && buffer.ndim != 5)
            throw std::runtime_error("The script returned an image without four or five axes");

        // Without a fifth axis the image has one channel. For shape (2, 1, 256, 512, 3) the
        // descriptor is 512 by 256 by 1 with three channels.
        ImageDescriptor descriptor(pixelTypeOfFormat(buffer.format, std::size_t(buffer.itemsize)),
                                   Eigen::Vector3i(int(buffer.shape[3]), int(buffer.shape[2]), int(buffer.shape[1])),
                                   buffer.ndim == 5 ? int(buffer.shape[4]) : 1);
        auto images = std::make_unique<SharedImageSet>();
        images->setName(like.name());
        images->setModality(like.modality());
        // Also the step from one frame to the next in the array, which holds because the buffer is
        // contiguous.
        std::size_t const frameBytes = descriptor.byteSize();
        for (Py_ssize_t i = 0; i < buffer.shape[0]; ++i)
        {
            // With three frames in `like`, array frame 1 follows frame 1 and array frame 5 follows
            // frame 2.
            int const model = std::min(int(i), like.size() - 1);
            // One descriptor serves all rounds, so the spacing is set again before each frame is
            // created.
            if (model >= 0)
                descriptor.setSpacing(like.img(model)->descriptor().spacing(), like.img(model)->descriptor().isMetric());
            std::unique_ptr<MemImage> frame = MemImage::create(descriptor);
            if (!frame)
                throw std::runtime_error("The script returned an image that cannot be held in memory");
            std::memcpy(frame->data(), static_cast<char const*>(buffer.buf) + std::size_t(i) * frameBytes, frameBytes);
            images->add(std::move(frame), like.matrix(model));
        }
        return images;
    }

    /// The pixel type of a buffer format such as "B", "<f" or "=i".
    static PixelType pixelTypeOfFormat(char const* format, std::size_t itemSize)
    {
        // In the buffer protocol a null format means unsigned bytes.
        std::string code = format ? format : "B";
        // The byte-order mark can be dropped because image_array() has already converted the data
        // to native order.
        if (!code.empty() && std::strchr("@=<>!", code.front()))
            code.erase(0, 1);
        // C's long has four bytes on some platforms and eight on others, so 'l' and 'L' are
        // listed, and the size comparison below turns down the wide ones.
        static constexpr std::pair<char, PixelType> types[] = {{'b', PixelType::Byte},  {'B', PixelType::UByte},
                                                               {'h', PixelType::Short}, {'H', PixelType::UShort},
                                                               {'i', PixelType::Int},   {'I', PixelType::UInt},
                                                               {'l', PixelType::Int},   {'L', PixelType::UInt},
                                                               {'f', PixelType::Float}};
        for (auto const& [letter, type] : types)
            if (code.size() == 1 && code.front() == letter && pixelTypeSize(type) == itemSize)
                return type;
        throw std::runtime_error("The script returned an image of an unsupported pixel format '" + code + "'");
    }

    // The module made from runnerSource; set once in the constructor and used by every run.
    CPython::Ref m_runner;
    // The process function of the last runScriptFile; empty until a load succeeds.
    CPython::Ref m_script;
};

}    // namespace

}    // namespace Ombrelix

// C linkage gives the symbol an unmangled name and the attribute exports it, so it can be looked
// up by name in the loaded library. The caller owns the returned object.
extern "C" __attribute__((visibility("default"))) Ombrelix::DadoruPythonBridgeInterface* createPythonBridge()
{
    // Comes first, because the constructor already calls into Python.
    Ombrelix::CPython::requireLibraryVersion("The Python bridge");
    return new Ombrelix::PythonBridge();
}

// An unmangled symbol carries no types, so a signature that drifts from the one callers use would
// show up only at run time; this makes it a compile error.
static_assert(std::is_same_v<decltype(createPythonBridge), Ombrelix::CreatePythonBridgeFunction>);
