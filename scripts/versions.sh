# Pinned versions of what the set-up step fetches. Changing a value here changes the cache key.
JUCE_DEB_VERSION="8.0.6+ds-2"
JUCE_ORIG_TARBALL="juce_8.0.6+ds.orig.tar.xz"
JUCE_ORIG_SHA256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
VST3SDK_DEB_VERSION="3.7.10.14+~4.13.3-4"

# Our own patches to the JUCE tree, applied after Debian's, each "file:sha256".
JUCE_PATCHES=(
  "0001-linux-webview-load-versioned-libraries-and-keep-them-loaded.patch:5473a6520216ca9a3104190a40f93985097316762f5c766304c3d9ee8c1c8fff"
  "0002-linux-xembed-no-callback-after-the-component-is-gone.patch:2f3d715253ab94da6c5391f196903a425944e4e33ad3690b8275d14167f34821"
  "0003-linux-webview-helper-never-takes-the-host-down.patch:e199c95b08265bfdba07bbda425f1fa31c25cd9908aad33fd7fc4b6d23ebff89"
  "0004-linux-webview-utf8-between-plugin-and-helper.patch:d77d77f5e0661b7c1481f6f42f913a01e91e055d4b346cb46ffce2923b2bf27f"
  "0005-linux-webview-data-in-the-given-folder.patch:3206c126f5f9d46af0bd5dc2df6285ba9752ac43c9d465d8e18a2581d2fd92a1"
  "0006-linux-webview-resource-type-set-on-the-answer.patch:30f62fafd18d38feacf5a444b95173fd744f184bf5512e6227eebe3562e396e8"
  "0007-linux-webview-page-follows-the-editor-scale.patch:b6e37c1879054eec141e3cf21bb87f92997b814c32c5e43be85d9684f77ca84b"
  "0008-xml-processing-instruction-inside-text-no-longer-hangs-the-parser.patch:89a81d2145c811210a8e750c268e9e7e314b8932ca89fd1d91c51ef5fc0387e2"
  "0009-xml-character-references-stay-inside-the-text.patch:8ffdeed7e6e6c244378b9ecd9b7006bec14cd3d3991b8d17460cb6f9ff51f25f"
  "0010-linux-x11-no-zero-size-windows-and-no-errors-from-the-embedded-client.patch:41585a93181dffe615f0f23b9c4cb3add91212e973263dd1b4e2bbe23700f9a1"
  "0011-xml-entities-and-nesting-are-bounded.patch:518556c0f29fa9b5fad3927522ce8e3b934e2d40436c623bdd8710434cec1b41"
  "0012-webview-bridge-refuses-malformed-messages.patch:949321aeaa1efddbfcbe5b36c92bc6460d048d9db342b83ecdf20f62dade9d10"
  "0013-linux-webview-opening-never-waits-for-the-helper.patch:5ae949c54cdc9d30f8e0be5a2b24b4f8f0e8cc239aef9a8e873a9523a0fef1e4"
  "0014-linux-x11-no-event-waits-in-xlibs-queue.patch:7ff65adca9f0101cd7ad69a75d0e0d6fd9ba2a9a50860e60fa3ca758ef401a7b"
  "0015-linux-webview-hidden-browser-unloads-its-page.patch:bbfa25ffc54205640445b49715cffbbf77f2cbf8530c7ae345d4636f05dd2ddf"
  "0016-json-nesting-is-bounded.patch:54ef8580b1d7e494829a23d5fae26ad688179d5351febf51ac7aeb4aa3026363"
  "0017-linux-x11-escape-cancels-an-external-drag.patch:3602e1fc270cf319f219d199c4735f6c35718f3f4a77d7826151e7ac88dfaac3"
  "0018-numbers-read-from-text-never-overflow.patch:a3d762201aae535f57d6a80b002344aba1a287cd6e49242b04579f8b25344833"
)

# What scripts/setup.sh found or made for this checkout's versions and patch set (the JUCE tree, the
# validator), for the scripts that build and test. One file per JUCE tree: checkouts with other
# patch sets can set up and build side by side without switching each other's tree.
vorla_env_file() {
  echo "${VORLA_CACHE:-$HOME/.cache/vorla}/env-$JUCE_DEB_VERSION-$(juce_patch_key).sh"
}

juce_patch_key() {
  if [ ${#JUCE_PATCHES[@]} -eq 0 ]; then echo "p0"; return; fi
  printf '%s\n' "${JUCE_PATCHES[@]}" | sha256sum | cut -c1-12
}
