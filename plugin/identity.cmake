# Everything by which a host finds, lists and recognises the plug-in.
# The version comes from the top-level project() call.
set(VORLA_PRODUCT_NAME "Vorla")
set(VORLA_VENDOR "Vorla")
set(VORLA_VENDOR_URL "https://vorla.app")
set(VORLA_VENDOR_EMAIL "")
set(VORLA_MANUFACTURER_CODE Vorl)
set(VORLA_PLUGIN_CODE Vrpl)
set(VORLA_VST3_CATEGORIES "Fx" "Fx Tools")   # joined by the wrapper as "Fx|Fx Tools"

# The service root the page falls back to and the native side reports as "apiBase".
set(VORLA_API_BASE "https://vorla.app")
