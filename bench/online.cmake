include(connection.cmake OPTIONAL)
