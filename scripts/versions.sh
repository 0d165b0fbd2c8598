# Pinned versions of what the set-up step fetches. Changing a value here changes the cache key.
JUCE_DEB_VERSION="8.0.6+ds-2"
JUCE_ORIG_TARBALL="juce_8.0.6+ds.orig.tar.xz"
JUCE_ORIG_SHA256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
VST3SDK_DEB_VERSION="3.7.10.14+~4.13.3-4"

# Our own patches to the JUCE tree, applied after Debian's, each "file:sha256".
JUCE_PATCHES=()

juce_patch_key() {
  if [ ${#JUCE_PATCHES[@]} -eq 0 ]; then echo "p0"; return; fi
  printf '%s\n' "${JUCE_PATCHES[@]}" | sha256sum | cut -c1-12
}
