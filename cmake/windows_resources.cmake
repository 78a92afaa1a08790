# The Windows resources of the module: the host's type library, the module's type
# library and its version resource. Included by the top-level CMakeLists.txt when
# building for Windows; both functions are called from there, so that the outputs
# land in ${CMAKE_BINARY_DIR}.
#
#   kry_host_typelib(<out_var>)
#     ${CMAKE_BINARY_DIR}/QELMLib.tlb from host/qelm.idl (widl), made by the target
#     kry_host_typelib; <out_var> is set to the file's path. Calling it again only sets
#     <out_var>.
#   kry_module_resources(<target>)
#     ${CMAKE_BINARY_DIR}/kryQEL1.tlb from module/kryQEL1.idl (widl, then the relink
#     step of cmake/typelib_relink.cpp), and module/kryQEL1.rc added to <target>'s
#     sources; the resource is compiled again when the type library or kry_version.h
#     changes.
#
# Tools: widl (mingw-w64-tools, or Wine's), the IDL files of the system (oaidl.idl,
# from Wine's development files, libwine-dev) and stdole2.tlb (Wine's, or the
# system's). The relink step is a Windows program built here; when cross-compiling it
# runs under CMAKE_CROSSCOMPILING_EMULATOR (Wine, from cmake/mingw-*.cmake).
include_guard(GLOBAL)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KRY_WIDL_ARCH --win64)
  set(_kry_wine_dlls x86_64-windows)
else()
  set(KRY_WIDL_ARCH --win32)
  set(_kry_wine_dlls i386-windows)
endif()

set(_kry_triplet ${KRY_WIN_TRIPLET})
if(NOT _kry_triplet)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_kry_triplet x86_64-w64-mingw32)
  else()
    set(_kry_triplet i686-w64-mingw32)
  endif()
endif()

find_program(KRY_WIDL NAMES ${_kry_triplet}-widl widl widl-stable PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(KRY_IDL_INCLUDE_DIR oaidl.idl
          PATHS /usr/include/wine/wine/windows /usr/include/wine/windows /usr/share/mingw-w64/include
                /usr/${_kry_triplet}/include
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT KRY_IDL_INCLUDE_DIR)
  message(FATAL_ERROR "oaidl.idl not found: widl needs the system's IDL files (Debian: libwine-dev), "
                      "or set KRY_IDL_INCLUDE_DIR")
endif()
# widl reads only the names and identifiers of an imported library, so any build of
# stdole2.tlb serves for either target.
find_file(KRY_STDOLE2_TLB stdole2.tlb
          PATHS /usr/lib/x86_64-linux-gnu/wine/${_kry_wine_dlls} /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
                /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/${_kry_wine_dlls} /usr/lib/wine
                "$ENV{SystemRoot}/System32"
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT KRY_STDOLE2_TLB)
  message(FATAL_ERROR "stdole2.tlb not found (Debian: wine64 or wine32), or set KRY_STDOLE2_TLB")
endif()
get_filename_component(_kry_stdole2_dir ${KRY_STDOLE2_TLB} DIRECTORY)

# widl writes its time into each library; a fixed time keeps the output (and the DLL
# it goes into) the same from build to build.
set(_kry_widl ${CMAKE_COMMAND} -E env WIDL_TIME_OVERRIDE=0 ${KRY_WIDL} ${KRY_WIDL_ARCH} -t
    -I ${KRY_IDL_INCLUDE_DIR} -L ${_kry_stdole2_dir})

function(kry_host_typelib out_var)
  set(tlb ${CMAKE_BINARY_DIR}/QELMLib.tlb)
  if(NOT TARGET kry_host_typelib)
    add_custom_command(
      OUTPUT ${tlb}
      COMMAND ${_kry_widl} -o ${tlb} ${CMAKE_SOURCE_DIR}/host/qelm.idl
      DEPENDS ${CMAKE_SOURCE_DIR}/host/qelm.idl
      COMMENT "widl: the host's type library QELMLib.tlb"
      VERBATIM)
    add_custom_target(kry_host_typelib DEPENDS ${tlb})
  endif()
  set(${out_var} ${tlb} PARENT_SCOPE)
endfunction()

function(kry_module_resources target)
  kry_host_typelib(host_tlb)
  set(widl_tlb ${CMAKE_BINARY_DIR}/kryQEL1.widl.tlb)
  set(tlb ${CMAKE_BINARY_DIR}/kryQEL1.tlb)

  # widl's library, with copies of the host's interfaces in it.
  add_custom_command(
    OUTPUT ${widl_tlb}
    COMMAND ${_kry_widl} -I ${CMAKE_SOURCE_DIR}/host -L ${CMAKE_BINARY_DIR} -o ${widl_tlb}
            ${CMAKE_SOURCE_DIR}/module/kryQEL1.idl
    DEPENDS ${CMAKE_SOURCE_DIR}/module/kryQEL1.idl ${CMAKE_SOURCE_DIR}/host/qelm.idl ${host_tlb} kry_host_typelib
    COMMENT "widl: the module's type library"
    VERBATIM)

  # The relink step: the classes refer to QELMLib.tlb and stdole2.tlb.
  if(NOT TARGET kry_typelib_relink)
    add_executable(kry_typelib_relink ${CMAKE_SOURCE_DIR}/cmake/typelib_relink.cpp)
    target_compile_options(kry_typelib_relink PRIVATE -municode)
    target_link_options(kry_typelib_relink PRIVATE -municode)
    target_link_libraries(kry_typelib_relink PRIVATE oleaut32 ole32 uuid)
  endif()
  set(run)
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      message(FATAL_ERROR "the module's type library is made by a Windows program: "
                          "set CMAKE_CROSSCOMPILING_EMULATOR (Wine; cmake/mingw-*.cmake does when it finds it)")
    endif()
    # Wine's own messages kept quiet; the program's stay.
    set(run ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  add_custom_command(
    OUTPUT ${tlb}
    COMMAND ${run} $<TARGET_FILE:kry_typelib_relink> ${widl_tlb} ${tlb} ${host_tlb} stdole2.tlb
    DEPENDS ${widl_tlb} ${host_tlb} kry_typelib_relink
    COMMENT "relink: kryQEL1.tlb refers to the host's library"
    VERBATIM)
  add_custom_target(kry_module_typelib DEPENDS ${tlb})

  set(rc ${CMAKE_SOURCE_DIR}/module/kryQEL1.rc)
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler finds kryQEL1.tlb and kry_version.h through these.
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_BINARY_DIR}>
                                               $<$<COMPILE_LANGUAGE:RC>:${CMAKE_BINARY_DIR}/generated>)
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${tlb} ${CMAKE_BINARY_DIR}/generated/kry_version.h)
  add_dependencies(${target} kry_module_typelib)
endfunction()
