# cmake -DVERSION=<v> -DTEMPLATE=<in> -DOUTPUT=<plist> -P write_sdk_settings.cmake
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
