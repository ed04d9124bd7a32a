/*
 * Turns a data source and its URL into image sets. The reader is named by the data source or
 * guessed from the URL, instantiated through the factory registry and configured, and then the
 * URL's scheme selects a branch: read in place, let a DICOM reader retrieve the data itself, or
 * download and unpack. The branches report through one BranchResult, which loadSharedImageSets
 * turns into either the extracted images or a single error text. Sub-queries and the cache have to
 * be set on a DICOM reader before its branch runs, since the branch passes the URL on and computes
 * at once.
 */
#include "model/DataSourceLoading.h"

#include "network/BackgroundRequests.h"

#include "files/ExclusiveTemporaryFile.h"
#include "files/PathLoading.h"
#include "model/DataSource.h"
#include "network/FileDownload.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/String.h"
#include "sdk/core/SubProgress.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/io/OmbrelixFileIoAlgorithm.h"
#include "utils/Utils.h"

#include <QFileInfo>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace Ombrelix::IO {

namespace {

/// What a scheme branch ends with.
struct BranchResult
{
    OwningDataList output;
    int status = Algorithm::Success;
    // May stay empty on failure; the final error text then ends after the status number.
    std::string message;
};

BranchResult failure(std::string message)
{
    return {OwningDataList(), Algorithm::Error, std::move(message)};
}

/// The reader for the URL when the data source names none.
Utils::Expected<std::string> guessLoader(Filesystem::Url const& url)
{
    Log::debug("", "Trying to guess required IoAlgorithm for loading {}", url.string());
    std::vector<std::string> candidates = IO::FileLoader::findIoAlgorithms(Filesystem::Path(url.path()));
    if (candidates.empty())
    {
        Log::trace("", "Trying to guess from path");
        // Web and PACS addresses give an empty string here, so the disk is not consulted for a
        // path that belongs to another machine.
        std::string const local = url.scheme() == "file" ? url.toLocalFile() : url.scheme().empty() ? url.path() : std::string();
        if (!local.empty())
        {
            Filesystem::Path const path(local);
            // The folder test comes first because a folder name usually has no extension and would
            // otherwise be taken for a DICOM file.
            if (path.isDirectory())
                candidates.push_back("DICOM.DicomIOAlgorithmFolder");
            else if (path.extension().empty() || path.extension() == "dcm")
                candidates.push_back("DICOM.DicomIOAlgorithmFile");
        }
    }
    if (candidates.empty())
    {
        Log::debug("", "Could not find a loader to load {}", url.string());
        return Utils::makeUnexpected("Could not find a loader to load " + url.string());
    }
    // The order in which findIoAlgorithms lists the readers decides; naming a loader in the data
    // source avoids the choice.
    if (candidates.size() > 1)
        Log::warn("", "Found multiple loaders that can load {}. Picking first one.", url.string());
    Log::debug("", "Found IoAlgorithm {}", candidates.front());
    return candidates.front();
}

/// Tells a DICOM reader the series and the folder depth of the data source through the URL it will read.
void addDicomSubqueries(Filesystem::Url& url, Properties const& options)
{
    // Keys are gathered before anything is appended, so a series already named in the URL wins
    // over the one in the options.
    std::set<std::string> keys;
    for (Filesystem::Url::Subquery const& subquery : url.subqueries())
        keys.insert(subquery.key());
    std::string series;
    if (options.param("seriesInstanceUID", series) && keys.count("series") == 0)
        url.appendSubquery({"series", Filesystem::Url::percentEncoded(series)});
    bool recursive = false;
    if (options.param("recursive", recursive))
        url.appendSubquery({"recursive", recursive ? "1" : "0"});
}

/// The extension of the temporary file: the longest of the reader's extensions that ends the name, else the
/// reader's first. Only the extension of the announced name is used, so no part of it reaches a path.
std::string downloadExtension(std::string const& name, std::vector<std::string> const& readerExtensions)
{
    // Both sides are compared in lower case. For "Scan.NII.GZ" and the extensions "gz" and
    // "nii.gz", ".gz" matches first with length 3 and ".nii.gz" then replaces it with length 7.
    // The name must be longer than the suffix, so a file called just ".nii" does not match. The
    // result includes its dot and is empty if the reader lists no extensions.
    std::string const lowerName = String::toLowerCopy(name);
    std::string best;
    for (std::string const& extension : readerExtensions)
    {
        std::string const suffix = "." + String::toLowerCopy(extension);
        bool const ends = lowerName.size() > suffix.size() && lowerName.compare(lowerName.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (ends && suffix.size() > best.size())
            best = suffix;
    }
    if (best.empty() && !readerExtensions.empty())
    {
        Log::trace("", "Could not determine a file extension. Using the one from the loader.");
        best = "." + String::toLowerCopy(readerExtensions.front());
    }
    return best;
}

BranchResult readLocal(IoAlgorithm& loader, Filesystem::Url const& url)
{
    std::string path = url.toLocalFile();
    if (path.empty())
        path = url.path();
    // Kept apart from `path`, which must stay free of a query for the existence check after a
    // failed read.
    std::string location = path;
    // A DICOM reader takes the series and depth from the query, which a bare path would drop.
    if (dynamic_cast<DicomIoAlgorithm*>(&loader) && !url.query().empty())
    {
        Filesystem::Url withQuery{Filesystem::Path(path)};
        withQuery.setQuery(url.query());
        location = withQuery.string();
    }
    loader.setLocation(location);
    loader.compute();
    BranchResult result{loader.takeOutput(), loader.status(), {}};
    // A file that was moved or mistyped is the commonest cause, and the one the user can mend; otherwise the reader
    // says why.
    if (result.status != Algorithm::Success)
        result.message = QFileInfo::exists(QString::fromStdString(path)) ? loader.message() : fmt::format("The file '{}' does not exist", path);
    return result;
}

/// PACS series and DICOMweb studies or series ("/studies/..."): the DICOM readers query and retrieve them themselves,
/// through their cache; any other web address of a DICOM reader is a file to download.
BranchResult readDicomSource(IoAlgorithm& loader, Filesystem::Url const& url)
{
    // The reader gets the whole URL, including the sub-queries that addDicomSubqueries appended.
    loader.setLocation(url.string());
    // A false result is treated as a cancellation. Read errors show up in the reader's status
    // instead, and are passed on without the reader's message.
    if (!IO::computeReader(loader))
        return failure("Loading DICOM data was canceled");
    return {loader.takeOutput(), loader.status(), {}};
}

BranchResult readContainer(std::string const& path, Progress* progress)
{
    OmbrelixFile file(path, progress);
    Utils::Expected<OwningDataList> loaded = file.load(-1);
    if (!loaded)
        return failure(loaded.error());
    // Without file metadata no "MetaData" group is created. Otherwise each image set gets its own
    // copy, because the sets are handed out separately and the container object ends with this
    // function.
    if (!file.metadata().empty())
        for (SharedImageSet* images : loaded->dataListView().getImages())
            images->properties().addSubProperties("MetaData")->copyFrom(file.metadata());
    return {std::move(loaded).value(), Algorithm::Success, {}};
}

/// Hands the downloaded file to the reader under a name with the extension the reader expects.
BranchResult readDownloadedFile(IoAlgorithm& loader, Filesystem::Url const& url, Network::FileDownload& download)
{
    // The server's name for the file comes first, since the last part of a download URL may be an
    // identifier without an extension.
    std::string name = Utils::filenameFromContentDisposition(download.response.contentDisposition).string();
    if (name.empty())
    {
        Log::trace("", "Content-Disposition did not contain a filename. Using the URL path instead");
        name = Filesystem::Path(url.path()).filename();
    }
    // The downloaded file is given up to withExtension here, so `download.file` must not be used
    // afterwards; `file` takes over.
    Utils::Expected<ExclusiveTemporaryFile> file = std::move(*download.file).withExtension(downloadExtension(name, loader.supportedFileExtensions()));
    if (!file)
    {
        // The detailed cause goes to the log, while the caller gets a general message.
        Log::warn("", "{}", file.error());
        return failure("Could not name the downloaded file for its reader");
    }
    // `file` stays in scope until compute and takeOutput are done, so the reader works while the
    // temporary file is still held.
    loader.setLocation(file->path());
    loader.compute();
    return {loader.takeOutput(), loader.status(), {}};
}

BranchResult download(IoAlgorithm& loader, Filesystem::Url const& url, Network::AuthorizationProvider const& authorization, Progress* progress)
{
    Progress::Task task(progress, 100, "Downloading...");
    Network::FileDownload download;
    {
        SubProgress downloadProgress(task, 0.0, 0.8);
        auto fetched = Network::runRequestStep(&downloadProgress, "Downloading...", [&](Progress* shown) {
            Progress::Task transfer(shown, 100, "Downloading...");
            return Network::blockingDownload(Filesystem::Url(url.string()), &authorization, "", &transfer);
        });
        // An empty result means that the user stopped the step; HTTP errors arrive inside a filled
        // result and are handled below.
        if (!fetched)
            return failure("Downloading the image was cancelled.");
        download = std::move(*fetched);
    }
    // Checked before unpacking, as the body of an error response would otherwise go to the reader
    // as if it were an image. A 404 without its own message is reported as "HTTP 404" with the
    // status text in parentheses.
    if (std::optional<Network::HttpError> const error = download.response.error())
    {
        std::string message = error->message();
        if (message.empty())
            message = fmt::format("HTTP {} ({})", static_cast<int>(error->status()), Network::messageFromHttpStatus(error->status()));
        return failure(std::move(message));
    }

    SubProgress unpackProgress(task, 0.8, 1.0);
    task.setText("Unpacking image...");
    loader.setProgress(&unpackProgress);
    // The loader outlives this function but `unpackProgress` does not, so the pointer must be put
    // back on every way out. The guard is declared after `unpackProgress` and therefore runs
    // before that object is destroyed.
    Utils::ScopeGuard const restoreProgress([&] { loader.setProgress(progress); });
    // For containers the loader serves just to recognise the format: OmbrelixFile opens the
    // download directly, so no matching extension is needed.
    if (dynamic_cast<OmbrelixFileIoAlgorithm*>(&loader))
        return readContainer(download.file->path(), progress);
    return readDownloadedFile(loader, url, download);
}

}    // namespace

Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> loadSharedImageSets(Filesystem::Url url, DataSource const& source,
                                                                                   Network::AuthorizationProvider const& authorization,
                                                                                   std::shared_ptr<Dicom::DatasetCache> cache,
                                                                                   Progress* progress)
{
    bool const guessed = source.loader.empty();
    std::string loaderId = source.loader;
    if (guessed)
    {
        Utils::Expected<std::string> guess = guessLoader(url);
        if (!guess)
            return Utils::makeUnexpected(guess.error());
        loaderId = std::move(guess).value();
    }

    std::unique_ptr<IoAlgorithm> loader = FactoryRegistry::get().instantiateIoAlgorithm(loaderId, DataList());
    if (!loader)
        return Utils::makeUnexpected(fmt::format("Could not instantiate an IoAlgorithm with id '{}'. Loading this image might require a "
                                                 "plugin that is currently not available",
                                                 loaderId));
    // The options were written for a named reader, so a guessed one keeps its defaults.
    if (!guessed)
        loader->configure(&source.loaderOptions);
    loader->setProgress(progress);
    if (auto* dicom = dynamic_cast<DicomIoAlgorithm*>(loader.get()))
    {
        // Runs for a guessed DICOM reader too, so "seriesInstanceUID" and "recursive" take effect
        // even where configure was skipped.
        addDicomSubqueries(url, source.loaderOptions);
        dicom->setCache(std::move(cache));
    }

    std::string const& scheme = url.scheme();
    // A prefix test covers "http" and "https" alike; the length check rules out shorter schemes
    // such as "ftp".
    bool const web = scheme.size() >= 4 && scheme.compare(0, 4, "http") == 0;
    BranchResult result;
    // The order matters: a DICOMweb address is also a web address, so the DICOM test must precede
    // the download. With a DICOM reader, the path "/studies/1.2" is queried by the reader and
    // "/files/a.dcm" is downloaded. A "pacs" URL with another kind of reader ends as an unknown
    // scheme.
    if (scheme.empty() || scheme == "file")
        result = readLocal(*loader, url);
    else if (dynamic_cast<DicomIoAlgorithm*>(loader.get()) && (scheme == "pacs" || (web && url.path().find("/studies/") != std::string::npos)))
        result = readDicomSource(*loader, url);
    else if (web)
        result = download(*loader, url, authorization, progress);
    else
        result = failure(fmt::format("Unknown scheme for image path {}", url.string()));

    if (result.status != Algorithm::Success)
        return Utils::makeUnexpected(fmt::format("The loader '{}' failed to load the provided image with status {}{}", loader->factoryInfo().identifier(),
                                                 result.status, result.message.empty() ? std::string(".") : ": " + result.message));
    return result.output.extractAllImages();
}

Utils::Expected<std::unique_ptr<SharedImageSet>> loadSharedImageSet(Filesystem::Url url, DataSource const& source,
                                                                     Network::AuthorizationProvider const& authorization,
                                                                     std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress)
{
    // Saved for the error text below, because `url` is moved into the call.
    std::string const text = url.string();
    Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> images =
        loadSharedImageSets(std::move(url), source, authorization, std::move(cache), progress);
    if (!images)
        return Utils::makeUnexpected(images.error());
    // The index counts from 0: with two images, 1 is the last valid index and 2 fails. A read that
    // succeeds without images fails here even for index 0.
    if (source.imageIndex >= images->size())
        return Utils::makeUnexpected(fmt::format("The path '{}' did not load enough images. Expected image index: {}. Actual number of images: {}",
                                                 text, source.imageIndex, images->size()));
    // Moves the chosen set out; the remaining ones are destroyed with the vector.
    return std::move((*images)[source.imageIndex]);
}

}    // namespace Ombrelix::IO
