/*
 * Loads and saves image sets as a container of tagged sections, in a file or in a byte vector of
 * the caller. Loading has two phases: `ContainerReader` walks and checks the structure, allocates
 * the wanted images and lists their pixel blocks, then `loadFrom` decodes those blocks into the
 * images. Saving mirrors this: `layOut` turns the sets into encode jobs, each carrying the records
 * that precede its block, and `writeTo` encodes the blocks and writes the sections in file order.
 * The field order of each record is fixed twice, in its writing and its reading function, and both
 * must change together.
 */
#include "sdk/io/OmbrelixFile.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/RegularFile.h"
#include "sdk/image/DataList.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFileBlocks.h"
#include "sdk/io/RasterFile.h"
#include "sdk/io/OmbrelixFileSections.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Ombrelix {

namespace {

// 32 GiB, or 2^35 bytes. `layOut` applies this limit and the two below when saving, as
// `readImageRecord` does when loading, so an image too large to be read back is refused at once.
constexpr std::uint64_t maxImageBytes = std::uint64_t(32) << 30;
constexpr std::int32_t maxDimension = std::int32_t(1) << 24;
constexpr std::int32_t maxChannels = IO::maxImageChannels;
// Valid modalities are 0 to 8; `readImageSet` checks the number against this before casting it to
// the enumeration.
constexpr int modalityCount = 9;

// A finished section other than a pixel block, kept in memory until `writeTo` reaches its place in
// the file.
struct Record
{
    Oxf::Tag tag;
    std::vector<std::byte> payload;
};

/// One block to encode, with the records that precede it in the file.
struct EncodeJob
{
    std::vector<Record> recordsBefore;
    // Points into the voxels of the image being saved, without a copy, so the image sets must stay
    // alive and unchanged until `writeTo` returns.
    std::byte const* raw = nullptr;
    std::size_t size = 0;
    std::size_t sampleSize = 1;
};

// One block to decode, with the place in its image where the samples go. `destination` points into
// an image owned by the reader's output, so the `ContainerReader` has to live until the decoding
// is over.
struct DecodeJob
{
    Oxf::Section block;
    std::uint32_t mode = 0;
    std::size_t sampleSize = 1;
    std::byte* destination = nullptr;
    std::size_t size = 0;
};

/// The fields of an image record (docs/oxf-format.md, IMAG).
struct ImageRecord
{
    ImageDescriptor descriptor;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    std::uint32_t mode = 0;
    std::uint32_t blockSize = Oxf::defaultBlockSize;
    std::uint64_t byteSize = 0;
    std::uint32_t blockCount = 0;

    // The decoded size of a block: `blockSize` for all but the last, which holds the rest. With 10
    // MiB of voxels and blocks of 4 MiB, blocks 0 and 1 give 4 MiB and block 2 gives 2 MiB.
    // `block` must be below `blockCount`, as the unsigned subtraction would wrap past the end.
    std::size_t blockBytes(std::uint32_t block) const
    {
        std::uint64_t begin = std::uint64_t(block) * blockSize;
        return std::size_t(std::min<std::uint64_t>(blockSize, byteSize - begin));
    }
};

// Passes the container's bytes on to an atomic file. `write` can only answer yes or no to the
// section writer, so the reason of a failure is kept here, where `save` picks it up for its
// message.
class AtomicFileSink : public Oxf::ByteSink
{
public:
    explicit AtomicFileSink(Filesystem::AtomicFileWriter& file) : m_file(file) {}
    bool write(void const* data, std::size_t size) override
    {
        auto written = m_file.write(data, size);
        if (!written)
            m_failure = written.error();
        return bool(written);
    }
    std::string const& failure() const { return m_failure; }

private:
    Filesystem::AtomicFileWriter& m_file;
    std::string m_failure;
};

// Serializes a property tree for storage in a record; `what` names the tree in the error message,
// since the serializer's own error does not know which one it was given.
Utils::Expected<std::string> treeToXml(Properties const& tree, std::string const& what)
{
    auto text = PropertiesIO::write(tree, PropertiesIO::XML);
    if (!text)
        return Utils::makeUnexpected("Cannot store " + what + ": " + text.error());
    return text;
}

// The counterpart of `treeToXml`. Text that does not parse fails the whole load as a corrupted
// file.
Utils::Expected<std::unique_ptr<Properties>> xmlToTree(std::string const& text, std::string const& what)
{
    auto tree = PropertiesIO::readXML(text);
    if (!tree)
        return Utils::makeUnexpected("The OmbrelixFile is corrupted: " + what + " is not a valid property tree: " +
                                                      tree.error());
    return tree;
}

// Builds the payload of an image record, field by field in the order in which `readImageRecord`
// takes them back. The block size is stored with each image, so a reader does not depend on the
// default in use when the file was written.
std::vector<std::byte> imageRecord(ImageDescriptor const& descriptor, Eigen::Matrix4d const& matrix, std::uint32_t mode,
                                   std::uint32_t blockSize)
{
    std::uint64_t byteSize = descriptor.byteSize();
    Oxf::FieldWriter fields;
    fields.u32(std::uint32_t(descriptor.pixelType()));
    fields.i32(descriptor.width());
    fields.i32(descriptor.height());
    fields.i32(descriptor.slices());
    fields.i32(descriptor.channels());
    for (int axis = 0; axis < 3; ++axis)
        fields.f64(descriptor.spacing()[axis]);
    fields.u8(descriptor.isMetric() ? 1 : 0);
    fields.f64(descriptor.shift());
    fields.f64(descriptor.scale());
    // The matrix is stored row by row, whatever order Eigen keeps it in; the reader uses the same
    // two loops.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            fields.f64(matrix(row, col));
    fields.u32(mode);
    fields.u32(blockSize);
    fields.u64(byteSize);
    // Rounded up, so that a partial last block counts: 10 MiB in blocks of 4 MiB make 3 blocks. An
    // image without voxels gives 0.
    fields.u32(std::uint32_t((byteSize + blockSize - 1) / blockSize));
    return fields.bytes();
}

/// Reads and checks an image record; nothing is allocated from its values here.
Utils::Expected<ImageRecord> readImageRecord(Oxf::Section const& section)
{
    std::string where = "The image record at byte " + std::to_string(section.offset);
    Oxf::FieldReader fields(section.payload, std::size_t(section.size), where);
    std::uint32_t pixelType = fields.u32("pixelType");
    Eigen::Vector3i dimensions;
    dimensions.x() = fields.i32("width");
    dimensions.y() = fields.i32("height");
    dimensions.z() = fields.i32("slices");
    std::int32_t channels = fields.i32("channels");
    Eigen::Vector3d spacing;
    for (int axis = 0; axis < 3; ++axis)
        spacing[axis] = fields.f64("spacing");
    std::uint8_t metric = fields.u8("metric");
    double shift = fields.f64("shift");
    double scale = fields.f64("scale");
    ImageRecord record;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            record.matrix(row, col) = fields.f64("matrix");
    record.mode = fields.u32("compression");
    record.blockSize = fields.u32("blockSize");
    record.byteSize = fields.u64("byteSize");
    record.blockCount = fields.u32("blockCount");
    // The reads above return plain values, and `finish()` is the one place where their errors are
    // asked for. No field may be used before this check.
    if (auto done = fields.finish(); !done)
        return Utils::makeUnexpected(done.error());

    auto invalid = [&](std::string const& why) { return Utils::makeUnexpected(where + " is invalid: " + why); };
    // The range is tested first because a value above the largest `int` would not survive the cast
    // that `isValidPixelType` needs.
    if (pixelType > std::uint32_t(std::numeric_limits<int>::max()) || !isValidPixelType(int(pixelType)))
        return invalid("unknown pixel type " + std::to_string(pixelType));
    // A dimension of 0 is accepted: the image then has a byte size of 0 and no blocks.
    if ((dimensions.array() < 0).any() || (dimensions.array() > maxDimension).any())
        return invalid("dimensions must lie between 0 and " + std::to_string(maxDimension));
    if (channels < 1 || channels > maxChannels)
        return invalid("the channel count " + std::to_string(channels) + " is not between 1 and " + std::to_string(maxChannels));
    // Finiteness needs its own test: comparing NaN with 0 gives false, so NaN would pass the
    // second condition.
    if (!spacing.allFinite() || (spacing.array() <= 0).any())
        return invalid("the spacing must be positive and finite");
    if (metric > 1)
        return invalid("the metric flag must be 0 or 1");
    if (!std::isfinite(shift) || !std::isfinite(scale) || scale <= 0)
        return invalid("shift must be finite and scale positive and finite");
    if (!record.matrix.allFinite())
        return invalid("the matrix holds a value that is not finite");
    if (auto known = Oxf::checkMode(record.mode); !known)
        return invalid(known.error());
    // With a multiple of 8, samples of 1, 2, 4 or 8 bytes never straddle two blocks, so each block
    // can be decoded by itself.
    if (record.blockSize < Oxf::minBlockSize || record.blockSize > Oxf::maxBlockSize || record.blockSize % 8 != 0)
        return invalid("the block size " + std::to_string(record.blockSize) + " is not a multiple of 8 between " +
                       std::to_string(Oxf::minBlockSize) + " and " + std::to_string(Oxf::maxBlockSize));

    auto type = PixelType(pixelType);
    // Multiplied step by step: every factor is at most 2^24 and every partial product stays below the limit.
    std::uint64_t expected = pixelTypeSize(type) * std::uint64_t(channels);
    for (int axis = 0; axis < 3; ++axis)
    {
        // The check after each factor keeps the product from wrapping: it is at most 2^35 before
        // the next factor of at most 2^24, which gives at most 2^59 and fits 64 bits.
        expected *= std::uint64_t(dimensions[axis]);
        if (expected > maxImageBytes)
            return invalid("the image would need more than the limit of " + std::to_string(maxImageBytes) + " bytes");
    }
    // The stored size must equal the one computed from type, channels and dimensions. The block
    // layout and the destinations in `readImage` are derived from it, so they stay within the
    // image's memory.
    if (record.byteSize != expected)
        return invalid("its byte size " + std::to_string(record.byteSize) + " does not match its dimensions (" +
                       std::to_string(expected) + ")");
    if (record.blockCount != (expected + record.blockSize - 1) / record.blockSize)
        return invalid("its block count " + std::to_string(record.blockCount) + " does not match its byte size");

    // The descriptor is built last, from values that passed the checks above; until then the
    // record holds a default one.
    record.descriptor = ImageDescriptor(type, dimensions, channels);
    record.descriptor.setSpacing(spacing, metric == 1);
    record.descriptor.setShiftScale(shift, scale);
    return record;
}

/// Walks a container: checks its whole structure, builds the wanted image sets with zeroed voxels and lists the
/// pixel blocks to decode into them.
class ContainerReader
{
public:
    // Keeps the pointer, not a copy, so the bytes must outlive the reader and the decoding of its
    // jobs. A negative `index` asks for all image sets, any other for that one alone.
    ContainerReader(std::byte const* data, std::size_t size, int index) : m_reader(data, size), m_index(index) {}

    Utils::Expected<void> readStructure();

    // Valid only after `readStructure()` has succeeded, as the pointer is null until the metadata
    // section was read.
    Properties& metadata() { return *m_metadata; }
    OwningDataList& output() { return m_output; }
    std::vector<DecodeJob> const& jobs() const { return m_jobs; }

private:
    Utils::Expected<void> readEnd(Oxf::Section const& section);
    Utils::Expected<void> readImageSet(Oxf::Section const& section);
    Utils::Expected<void> readComponent(SharedImageSet* set);
    Utils::Expected<void> readImage(SharedImageSet* set, std::uint32_t frame);

    Oxf::SectionReader m_reader;
    int m_index;
    std::unique_ptr<Properties> m_metadata;
    OwningDataList m_output;
    std::vector<DecodeJob> m_jobs;
    // The number of image sets read completely, which is also the index of the set being read.
    std::uint32_t m_setCount = 0;
    /// The images of every set that gets memory, charged together before each is allocated.
    ImageSizeLimit::FileCharge m_charge;
};

// Follows the fixed order of a container: file header, metadata, image sets, end record. Each
// helper consumes exactly the sections that belong to its part, so the loop always resumes at an
// image set or the end.
Utils::Expected<void> ContainerReader::readStructure()
{
    if (auto header = m_reader.readFileHeader(); !header)
        return header;
    auto metadataSection = m_reader.expect(Oxf::fileMetadataTag);
    if (!metadataSection)
        return Utils::makeUnexpected(metadataSection.error());
    auto metadata = xmlToTree(std::string(reinterpret_cast<char const*>(metadataSection->payload), metadataSection->size),
                              "the file's metadata");
    if (!metadata)
        return Utils::makeUnexpected(metadata.error());
    m_metadata = std::move(*metadata);

    while (true)
    {
        auto section = m_reader.next();
        if (!section)
            return Utils::makeUnexpected(section.error());
        if (auto valid = section->verify(); !valid)
            return valid;
        // The end record is the only way out of the loop without an error; a container that stops
        // before it fails in `next()` or in one of the helpers.
        if (section->tag == Oxf::endTag)
            return readEnd(*section);
        if (section->tag != Oxf::imageSetTag)
            return Utils::makeUnexpected("The OmbrelixFile is corrupted: expected an image set or the end at byte " +
                                         std::to_string(section->offset) + " but found the section " + Oxf::tagName(section->tag));
        if (auto set = readImageSet(*section); !set)
            return set;
    }
}

// Closes the walk with the checks that need the whole container: the announced number of sets, no
// bytes after the end, and the requested index, which can only be judged once the sets are
// counted.
Utils::Expected<void> ContainerReader::readEnd(Oxf::Section const& section)
{
    Oxf::FieldReader fields(section.payload, std::size_t(section.size), "The end record");
    std::uint32_t count = fields.u32("imageSetCount");
    if (auto done = fields.finish(); !done)
        return done;
    if (count != m_setCount)
        return Utils::makeUnexpected("The OmbrelixFile is corrupted: it ends after " + std::to_string(m_setCount) +
                                     " image sets but announces " + std::to_string(count));
    if (m_reader.remaining() != 0)
        return Utils::makeUnexpected("The OmbrelixFile is corrupted: " + std::to_string(m_reader.remaining()) +
                                     " bytes follow its end");
    // With 2 sets, the indices 0 and 1 exist and 2 is refused. The sign is tested first because a
    // negative index, which means all sets, would become a huge number in the cast.
    if (m_index >= 0 && std::uint32_t(m_index) >= m_setCount)
        return Utils::makeUnexpected("The OmbrelixFile holds " + std::to_string(m_setCount) +
                                     " image sets; there is none with index " + std::to_string(m_index));
    return {};
}

// Reads the set record, then as many component and image records as it announces, in that order.
// The set joins the output only when all of them were read, so an error midway leaves no partial
// set there.
Utils::Expected<void> ContainerReader::readImageSet(Oxf::Section const& section)
{
    std::string where = "The image set record at byte " + std::to_string(section.offset);
    Oxf::FieldReader fields(section.payload, std::size_t(section.size), where);
    std::string name = fields.string("name");
    std::int32_t modality = fields.i32("modality");
    std::string properties = fields.string("properties");
    std::uint32_t componentCount = fields.u32("componentCount");
    std::uint32_t frameCount = fields.u32("imageCount");
    std::int32_t focus = fields.i32("focus");
    if (auto done = fields.finish(); !done)
        return done;
    if (modality < 0 || modality >= modalityCount)
        return Utils::makeUnexpected(where + " is invalid: unknown modality " + std::to_string(modality));
    // A set without images must have focus -1; otherwise the focus has to be an existing index, so
    // 3 images allow 0 to 2.
    bool focusFits = frameCount == 0 ? focus == -1 : focus >= 0 && std::uint32_t(focus) < frameCount;
    if (frameCount > std::uint32_t(std::numeric_limits<int>::max()) || !focusFits)
        return Utils::makeUnexpected(where + " is invalid: the focused image " + std::to_string(focus) + " does not suit its " +
                                     std::to_string(frameCount) + " images");
    auto setProperties = xmlToTree(properties, "the properties of image set '" + name + "'");
    if (!setProperties)
        return Utils::makeUnexpected(setProperties.error());

    // Image sets that were not asked for are checked like the others, but get no memory.
    std::unique_ptr<SharedImageSet> set;
    // `m_setCount` is raised only at the end of this method, so here it is still the index of the
    // current set. For a set that is not wanted, `set` stays null, and the helpers take that as
    // the order to check without storing.
    if (m_index < 0 || std::uint32_t(m_index) == m_setCount)
    {
        set = std::make_unique<SharedImageSet>();
        set->setName(name);
        set->setModality(Data::Modality(modality));
        set->properties() = std::move(**setProperties);
    }
    for (std::uint32_t c = 0; c < componentCount; ++c)
        if (auto component = readComponent(set.get()); !component)
            return component;
    for (std::uint32_t f = 0; f < frameCount; ++f)
        if (auto image = readImage(set.get(), f); !image)
            return image;
    if (set)
    {
        // The focus is set after the images, when the frame it names is present.
        set->setFocus(focus);
        m_output.add(std::move(set));
    }
    ++m_setCount;
    return {};
}

// Reads one data component and adds it to `set`, or only checks it when `set` is null.
Utils::Expected<void> ContainerReader::readComponent(SharedImageSet* set)
{
    auto section = m_reader.expect(Oxf::componentTag);
    if (!section)
        return Utils::makeUnexpected(section.error());
    Oxf::FieldReader fields(section->payload, std::size_t(section->size),
                            "The data component record at byte " + std::to_string(section->offset));
    std::string id = fields.string("id");
    std::string configuration = fields.string("configuration");
    if (auto done = fields.finish(); !done)
        return done;
    // Parsed before the test for a null `set`, so a broken configuration fails the load even in a
    // set that was not asked for.
    auto tree = xmlToTree(configuration, "the configuration of the data component '" + id + "'");
    if (!tree)
        return Utils::makeUnexpected(tree.error());
    if (!set)
        return {};
    std::unique_ptr<DataComponentBase> component = DataComponentFactory::get().create(id);
    // An unknown type does not fail the load, so the images stay readable. The component is
    // dropped, however: saving the loaded set again writes a file without it.
    if (!component)
    {
        Log::warn("OmbrelixFile", "Skipping the data component '{}' of image set '{}': its type is unknown", id, set->name());
        return {};
    }
    component->configure(tree->get());
    set->components().addComponent(std::move(component));
    return {};
}

// Reads an image record and its pixel blocks. The steps go from cheap to costly: check the record,
// charge its size, check the blocks, and only then allocate. Nothing is decoded here; the work is
// queued in `m_jobs`.
Utils::Expected<void> ContainerReader::readImage(SharedImageSet* set, std::uint32_t frame)
{
    auto section = m_reader.expect(Oxf::imageTag);
    if (!section)
        return Utils::makeUnexpected(section.error());
    auto record = readImageRecord(*section);
    if (!record)
        return Utils::makeUnexpected(record.error());
    // Only images that will get memory are charged, so loading one set from a large file is not
    // refused because of the others.
    if (set)
        if (auto fits = m_charge.add(record->byteSize); !fits)
            return Utils::makeUnexpected("Image " + std::to_string(frame) + " of the OmbrelixFile cannot be loaded: " + fits.error());

    // Every block is checked against what the image needs before the image's memory is taken.
    std::vector<Oxf::Section> blocks;
    // The count was compared with the byte size in `readImageRecord`, so this loop asks for
    // exactly the blocks that cover the image.
    for (std::uint32_t b = 0; b < record->blockCount; ++b)
    {
        auto block = m_reader.next();
        if (!block)
            return Utils::makeUnexpected(block.error());
        if (block->tag != Oxf::blockTag)
            return Utils::makeUnexpected("The OmbrelixFile is corrupted: image " + std::to_string(frame) + " has " + std::to_string(b) +
                                         " of its " + std::to_string(record->blockCount) + " pixel blocks, then the section " +
                                         Oxf::tagName(block->tag) + " at byte " + std::to_string(block->offset));
        // The last argument is the decoded size this block must have, which is smaller than
        // `blockSize` for a partial last block.
        if (auto plausible = Oxf::checkBlock(*block, record->mode, record->blockBytes(b)); !plausible)
            return plausible;
        if (set)
            blocks.push_back(*block);
    }
    if (!set)
        return {};
    // The blocks cover the image exactly and a block that fails to decode fails the whole load.
    std::unique_ptr<MemImage> image = MemImage::createForOverwrite(record->descriptor);
    if (!image)
        return Utils::makeUnexpected("Not enough memory for an image of " + std::to_string(record->byteSize) + " bytes");
    // Taken before the image is moved into the set below. The move hands over ownership but leaves
    // the voxels where they are, so the pointers in the jobs stay valid.
    auto* voxels = static_cast<std::byte*>(image->data());
    // Block `b` starts at `b` times the block size: with blocks of 4 MiB, block 2 goes to byte 8
    // MiB. The ranges of different blocks do not overlap, which lets the jobs run independently of
    // each other.
    for (std::uint32_t b = 0; b < blocks.size(); ++b)
        m_jobs.push_back({blocks[b], record->mode, record->descriptor.typeSize(), voxels + std::size_t(b) * record->blockSize,
                          record->blockBytes(b)});
    set->add(std::move(image), record->matrix);
    return {};
}

/// Every section of a container in file order: the records before each pixel block travel with that block.
struct ContainerLayout
{
    std::vector<EncodeJob> jobs;
    // What follows the last pixel block. It holds at least the end record, and the whole container
    // when there are no blocks at all.
    std::vector<Record> trailingRecords;
};

// The bytes carry neither a terminator nor a length; the section's own size gives the length when
// the text is read back.
std::vector<std::byte> textBytes(std::string const& text)
{
    auto const* begin = reinterpret_cast<std::byte const*>(text.data());
    return {begin, begin + text.size()};
}

// Plans the whole container without compressing or writing anything. Records gather in `pending`
// until a pixel block comes up, which takes them along; what is left at the end becomes the
// trailing records. The jobs refer to the voxels of `sets`, while the records hold their own
// bytes.
Utils::Expected<ContainerLayout> layOut(Properties const& metadata, std::vector<SharedImageSet const*> const& sets,
                                        std::uint32_t mode, std::uint32_t blockSize)
{
    std::vector<Record> pending;
    std::vector<EncodeJob> jobs;
    auto metadataXml = treeToXml(metadata, "the file's metadata");
    if (!metadataXml)
        return Utils::makeUnexpected(metadataXml.error());
    pending.push_back({Oxf::fileMetadataTag, textBytes(*metadataXml)});

    for (SharedImageSet const* set : sets)
    {
        auto propertiesXml = treeToXml(set->properties(), "the properties of image set '" + set->name() + "'");
        if (!propertiesXml)
            return Utils::makeUnexpected(propertiesXml.error());
        // Temporary components are filtered out before the set record is written, because its
        // component count must match the number of component records that follow. Counting the
        // set's own list would make the reader expect too many.
        std::vector<DataComponentBase const*> components;
        for (DataComponentBase const* component : set->components().components())
            if (!component->isTemporary())
                components.push_back(component);

        // The order of these fields is the one in which `readImageSet` takes them.
        Oxf::FieldWriter setFields;
        setFields.string(set->name());
        setFields.i32(std::int32_t(set->modality()));
        setFields.string(*propertiesXml);
        setFields.u32(std::uint32_t(components.size()));
        setFields.u32(std::uint32_t(set->size()));
        setFields.i32(set->focus());
        pending.push_back({Oxf::imageSetTag, setFields.bytes()});

        for (DataComponentBase const* component : components)
        {
            Properties configuration;
            component->configuration(&configuration);
            auto configurationXml = treeToXml(configuration, "the data component '" + component->id() + "'");
            if (!configurationXml)
                return Utils::makeUnexpected(configurationXml.error());
            Oxf::FieldWriter componentFields;
            componentFields.string(component->id());
            componentFields.string(*configurationXml);
            pending.push_back({Oxf::componentTag, componentFields.bytes()});
        }

        for (int frame = 0; frame < set->size(); ++frame)
        {
            MemImage const* image = set->mem(frame);
            ImageDescriptor const& descriptor = image->descriptor();
            // A single image that cannot be stored fails the whole save; leaving it out would
            // change the frame count and could shift the focus.
            if (!descriptor.isValid() || descriptor.byteSize() > maxImageBytes ||
                (descriptor.dimensions().array() > maxDimension).any() || descriptor.channels() > maxChannels)
                return Utils::makeUnexpected("Cannot save image " + std::to_string(frame) + " of image set '" + set->name() +
                                             "': its size or format cannot be stored");
            pending.push_back({Oxf::imageTag, imageRecord(descriptor, set->matrix(frame), mode, blockSize)});
            auto const* voxels = static_cast<std::byte const*>(image->data());
            // Steps through the voxels block by block. An image of 0 bytes makes no job, so its
            // record stays in `pending` and is written before the next block or among the trailing
            // records, still in the right order.
            for (std::size_t offset = 0; offset < descriptor.byteSize(); offset += blockSize)
            {
                EncodeJob job;
                // The job's list is new and empty, so the swap also empties `pending`. Each record
                // is thereby written once, in front of the first block that follows it.
                job.recordsBefore.swap(pending);
                job.raw = voxels + offset;
                // The last block takes what remains, which agrees with `blockBytes` on the reading
                // side.
                job.size = std::min<std::size_t>(blockSize, descriptor.byteSize() - offset);
                job.sampleSize = descriptor.typeSize();
                jobs.push_back(std::move(job));
            }
        }
    }
    Oxf::FieldWriter endFields;
    // `readEnd` compares this count with the sets it has met.
    endFields.u32(std::uint32_t(sets.size()));
    pending.push_back({Oxf::endTag, endFields.bytes()});
    return ContainerLayout{std::move(jobs), std::move(pending)};
}

}    // namespace

OmbrelixFile::OmbrelixFile(std::string path, Progress* progress) : m_path(std::move(path)), m_progress(progress) {}

// Works on the caller's vector through its address, so the vector must outlive this object. `load`
// reads from it, and `save` replaces its content.
OmbrelixFile::OmbrelixFile(std::vector<std::byte>& bytes, Progress* progress) : m_bytes(&bytes), m_progress(progress) {}

// Mode and level are stored as given; an unsupported mode is reported only by `writeTo`. Negative
// numbers of threads and MiB become 0, and a block size of 0 stands for the default.
void OmbrelixFile::setCompressionOptions(int mode, int level, int threads, int blockSizeMiB)
{
    m_mode = mode;
    m_level = level;
    m_threads = std::max(0, threads);
    m_blockSizeMiB = std::max(0, blockSizeMiB);
}

// Loads the set with this index, or all of them when it is negative. Running out of memory is
// turned into an error like any other failure, so callers need no handler for it.
Utils::Expected<OwningDataList> OmbrelixFile::load(int index)
{
    try
    {
        if (m_bytes)
            return loadFrom(m_bytes->data(), m_bytes->size(), index);

        QFile file;
        if (auto opened = Filesystem::openRegularFile(file, m_path); !opened)
            return Utils::makeUnexpected("Cannot open the OmbrelixFile: " + opened.error());
        // Read rather than mapped: a mapped file that another program shortens would end this one with SIGBUS.
        auto size = std::size_t(file.size());
        // The buffer is not initialized, as the loop below fills it before anything is parsed. An
        // empty file still gets one byte, but `loadFrom` is told the true size of 0.
        std::unique_ptr<std::byte[]> content(new std::byte[std::max<std::size_t>(size, 1)]);
        std::size_t done = 0;
        while (done < size)
        {
            // One call may return fewer bytes than asked for, hence the loop. A result of 0 before
            // `size` is reached means that the file became shorter after its size was taken, and
            // counts as a failure.
            qint64 got = file.read(reinterpret_cast<char*>(content.get() + done), qint64(size - done));
            if (got <= 0)
                return Utils::makeUnexpected("Cannot read the OmbrelixFile '" + m_path + "': " + file.errorString().toStdString());
            done += std::size_t(got);
        }
        return loadFrom(content.get(), size, index);
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected("Not enough memory to load the OmbrelixFile");
    }
}

// Checks the structure first and decodes after, so a container with a broken structure is refused
// before any block is decoded. `data` has to stay valid until this returns.
Utils::Expected<OwningDataList> OmbrelixFile::loadFrom(std::byte const* data, std::size_t size, int index)
{
    ContainerReader container(data, size, index);
    if (auto structure = container.readStructure(); !structure)
        return Utils::makeUnexpected(structure.error());

    std::vector<DecodeJob> const& jobs = container.jobs();
    // The task counts steps as `int`, so the number of blocks is capped at the largest `int`.
    Progress::Task task(m_progress, int(std::min<std::size_t>(jobs.size(), std::numeric_limits<int>::max())), "Loading image...");
    // The first function does the decoding and touches only its own block's destination; the
    // second reports progress and can stop the run by returning an error.
    auto decoded = Oxf::runOrdered(
        jobs.size(), m_threads,
        [&](std::size_t i) {
            DecodeJob const& job = jobs[i];
            return Oxf::decodeBlock(job.block, job.mode, job.sampleSize, job.destination, job.size);
        },
        [&](std::size_t) -> Utils::Expected<void> {
            task.incrementStep();
            if (task.wasCanceled())
                return Utils::makeUnexpected(std::string("Loading the OmbrelixFile was canceled"));
            return {};
        });
    // On an error or a cancellation the container goes out of scope with its partly filled images,
    // so the caller never sees them.
    if (!decoded)
        return Utils::makeUnexpected(decoded.error());
    // The metadata is replaced only now, so a failed load leaves the object with the metadata it
    // had before.
    m_metadata = std::move(container.metadata());
    return std::move(container.output());
}

Utils::Expected<void> OmbrelixFile::save(SharedImageSet const* image)
{
    if (!image)
        return Utils::makeUnexpected(std::string("No image set to save"));
    // The list takes pointers to non-const data. The overload called here turns them back into
    // const ones, and the set is only read.
    return save(DataList{const_cast<SharedImageSet*>(image)});
}

// Saves all items or none: the types are checked before a target is opened, so a list with a
// foreign item leaves the target as it was.
Utils::Expected<void> OmbrelixFile::save(DataList const& data)
{
    std::vector<SharedImageSet const*> sets;
    for (Data* item : data.items())
    {
        auto const* set = dynamic_cast<SharedImageSet const*>(item);
        if (!set)
            return Utils::makeUnexpected("An OmbrelixFile stores image sets only; '" + item->name() + "' is none");
        sets.push_back(set);
    }

    try
    {
        if (m_bytes)
        {
            // Written to a separate vector and swapped in only on success, so a failed or canceled
            // save leaves the caller's bytes unchanged.
            std::vector<std::byte> bytes;
            Oxf::VectorSink sink(bytes);
            auto written = writeTo(sink, sets);
            if (written)
                m_bytes->swap(bytes);
            return written;
        }

        auto file = Filesystem::AtomicFileWriter::open(m_path);
        if (!file)
            return Utils::makeUnexpected("Cannot write the OmbrelixFile: " + file.error());
        AtomicFileSink sink(*file);
        auto written = writeTo(sink, sets);
        if (!written)
        {
            std::string reason = written.error();
            // `writeTo` only learns that the sink refused the bytes; the cause reported by the
            // file is added here.
            if (!sink.failure().empty())
                reason += " (" + sink.failure() + ")";
            return Utils::makeUnexpected(reason);
        }
        // The commit comes last, after the end record was written. The error returns above skip
        // it, so an incomplete container is not committed.
        if (auto committed = file->commit(); !committed)
            return Utils::makeUnexpected("Cannot write the OmbrelixFile: " + committed.error());
        return {};
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected(std::string("Not enough memory to save the OmbrelixFile"));
    }
}

Utils::Expected<void> OmbrelixFile::writeTo(Oxf::ByteSink& sink, std::vector<SharedImageSet const*> const& sets)
{
    // The sign is tested apart from the mode, because the cast would turn -1 into 4294967295
    // before `checkMode` sees it.
    if (auto known = Oxf::checkMode(std::uint32_t(m_mode)); m_mode < 0 || !known)
        return Utils::makeUnexpected("Cannot save the OmbrelixFile: unsupported compression mode " + std::to_string(m_mode));
    auto mode = std::uint32_t(m_mode);
    std::uint32_t blockSize = m_blockSizeMiB > 0 ? std::min(std::uint32_t(m_blockSizeMiB) << 20, Oxf::maxBlockSize)
                                                 : Oxf::defaultBlockSize;
    // Laid out before the file header is written, so a property tree or an image that cannot be
    // stored fails while the sink is still untouched.
    auto layout = layOut(m_metadata, sets, mode, blockSize);
    if (!layout)
        return Utils::makeUnexpected(layout.error());
    std::vector<EncodeJob> const& jobs = layout->jobs;

    Oxf::SectionWriter writer(sink);
    auto writeFailed = [] { return Utils::makeUnexpected(std::string("Cannot write the OmbrelixFile: the target takes no more bytes")); };
    auto writeRecords = [&](std::vector<Record> const& records) {
        // Stops at the first record that fails, so no section is written after a gap.
        return std::all_of(records.begin(), records.end(),
                           [&](Record const& record) { return writer.writeSection(record.tag, record.payload); });
    };
    if (!writer.writeFileHeader())
        return writeFailed();

    Progress::Task task(m_progress, int(std::min<std::size_t>(jobs.size(), std::numeric_limits<int>::max())), "Saving image...");
    // One slot per block, allocated up front: each encoding job fills only its own slot, and the
    // vector never grows while jobs run.
    std::vector<std::optional<Oxf::EncodedBlock>> encoded(jobs.size());
    auto written = Oxf::runOrdered(
        jobs.size(), m_threads,
        [&](std::size_t i) -> Utils::Expected<void> {
            EncodeJob const& job = jobs[i];
            auto block = Oxf::encodeBlock(job.raw, job.size, job.sampleSize, mode, m_level);
            if (!block)
                return Utils::makeUnexpected(block.error());
            encoded[i] = std::move(*block);
            return {};
        },
        [&](std::size_t i) -> Utils::Expected<void> {
            // The slot must have been filled by the encoding of the same index. This function also
            // has to be called in index order, since it is what puts the sections into the file.
            Oxf::EncodedBlock const& block = *encoded[i];
            // The records go first: a block belongs to the image record most recently written
            // before it.
            if (!writeRecords(jobs[i].recordsBefore) || !writer.writeSection(Oxf::blockTag, block.data, block.size, block.crc))
                return writeFailed();
            // Frees the compressed bytes as soon as they are written, so the memory in use does
            // not grow to the size of the whole file.
            encoded[i].reset();
            task.incrementStep();
            if (task.wasCanceled())
                return Utils::makeUnexpected(std::string("Saving the OmbrelixFile was canceled"));
            return {};
        });
    if (!written)
        return written;
    // Written last because they contain the end record, without which `readStructure` refuses the
    // container.
    if (!writeRecords(layout->trailingRecords))
        return writeFailed();
    return {};
}

}    // namespace Ombrelix
