// The add-on directory the manifest target reads its files from, and the
// manifests that seed it, all made by the project's own writers: the sample
// add-on's files, and the files and manifest that extract writes for a
// package of every kind and form.
#ifndef IXTROVE_FUZZ_MANIFEST_FIXTURE_H_
#define IXTROVE_FUZZ_MANIFEST_FIXTURE_H_

#include <filesystem>
#include <string>
#include <vector>

namespace ixtrove::fuzz {

// Fills `dir` (which must not exist yet; `work` is a scratch directory) and
// returns manifest texts that build with the files in it.
std::vector<std::string> make_manifest_fixture(const std::filesystem::path& dir, const std::filesystem::path& work);

}  // namespace ixtrove::fuzz

#endif  // IXTROVE_FUZZ_MANIFEST_FIXTURE_H_
