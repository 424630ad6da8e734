# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake
# Compresses the way Debian wants installed documentation: best compression,
# no name or time stamp inside, so the output depends on the input alone.
execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
