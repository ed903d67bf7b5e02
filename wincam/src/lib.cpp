// Camera library entry points; filled in with the COM layer.
extern "C" int vantorel_camera_placeholder() { return 0; }
