# Every loopback address the tests own, in one place. Each test server,
# scripted or real, listens only on an address of this list; a test that
# needs "nobody listens here" takes one too. Addresses reach the code as
# compile definitions TSLY_ADDR_<NAME> (strings) through tsly_test, and
# scripts that start servers get them as arguments from the CMake files.
#
# 127.0.0.x   mail queue worker tests (scripted responders)
# 127.0.25.x  SMTP dialogue tests, the smtp-sink delivery test, bench/smtp
# 127.0.26.x  the main job's smtp-sink (scripts/demo.sh picks a free one)
# 127.0.29.x  a private, strictly configured postfix smtpd
# 127.0.78.x  TLS test servers (python3-aiosmtpd)
set(TSLY_ADDRESSES
  QUEUE_HOST=127.0.0.1          # a letter's host where nothing is contacted
  QUEUE_OTHER=127.0.0.7         # a second host name for queue records
  WORKER_RESPONDER=127.0.0.40   # worker SMTP tests: scripted responder
  WORKER_NOBODY=127.0.0.41      # worker SMTP tests: nothing listens
  SMTP_SCRIPT=127.0.25.1        # dialogue transcripts: scripted server
  SMTP_SINK=127.0.25.2          # delivery: postfix smtp-sink
  SMTP_NOBODY=127.0.25.3        # dialogue: nothing listens
  SMTP_UNANSWERED=127.0.25.4    # dialogue: a listener that takes no connection
  SMTP_REFUSALS=127.0.25.5      # refused recipients through the queue: scripted server
  BENCH_SMTP=127.0.25.9         # bench/smtp: the server both clients use
  SMTP_POSTFIX=127.0.29.1       # strict delivery: a private postfix smtpd
)

# Several build trees on one machine (parallel work trees) can test side by
# side without meeting on an address: each configures its own second octet.
set(TSLY_TEST_NET 0 CACHE STRING "Second octet of every test address (127.N.x.y)")
set(_tsly_addresses "")
foreach(entry ${TSLY_ADDRESSES})
  string(REGEX REPLACE "=127\\.0\\." "=127.${TSLY_TEST_NET}." entry "${entry}")
  list(APPEND _tsly_addresses "${entry}")
endforeach()
set(TSLY_ADDRESSES ${_tsly_addresses})

# tsly_addresses_definitions(target): the list as compile definitions.
function(tsly_addresses_definitions target)
  foreach(entry ${TSLY_ADDRESSES})
    string(REGEX MATCH "^([A-Z_0-9]+)=(.*)$" _ ${entry})
    target_compile_definitions(${target} PRIVATE TSLY_ADDR_${CMAKE_MATCH_1}="${CMAKE_MATCH_2}")
  endforeach()
endfunction()

# tsly_address(VAR NAME): one address into a CMake variable.
function(tsly_address var name)
  foreach(entry ${TSLY_ADDRESSES})
    if(entry MATCHES "^${name}=(.*)$")
      set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no test address named ${name}")
endfunction()
