# Fails unless the executable EXE exports main and the four launcher interface functions as
# defined dynamic symbols: cmake -DNM=nm -DEXE=path -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${EXE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${EXE} failed: ${rc}")
endif()
set(missing "")
foreach(name main jvmLauncherGetAPI jvmLauncherCreateJvmlLauncherData jvmLauncherStartJvm
             jvmLauncherLog)
  if(NOT symbols MATCHES "[0-9a-f]+ T ${name}\n")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported from ${EXE}: ${missing}\n${symbols}")
endif()
message(STATUS "exported: main and the four launcher interface functions")
