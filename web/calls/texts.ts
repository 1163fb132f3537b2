// Every text the engine shows or fails with.
export const CALL_CANCELLED = "Звонок отменён";
export const DEVICES_BUSY = "Камера или микрофон ещё заняты";
export const NO_WEBRTC = "Встроенный браузер не поддерживает WebRTC. Откройте чат в браузере для звонка.";
export const JOIN_FAILED = "Не удалось войти в голосовой канал";
export const MIC_REFUSED = "Микрофон отключён. Разрешите доступ в настройках устройства и нажмите на микрофон.";
export const MIC_UNAVAILABLE = "Микрофон недоступен. Вы можете слушать собеседников и включить микрофон позже.";
export const MIC_NO_TRACK = "Микрофон не вернул аудиодорожку";
export const GAIN_UNAVAILABLE = "Усиление микрофона недоступно — передаётся исходный звук";
export const SCREEN_UNSUPPORTED = "Демонстрация экрана недоступна на этом устройстве. Для показа используйте клиент для ПК.";
export const SCREEN_FAILED = "Не удалось запустить демонстрацию экрана";
export const CAMERA_FAILED = "Не удалось включить камеру";
export const CAMERA_FLIP_FAILED = "Не удалось переключить камеру";
export const DEVICE_SWITCH_FAILED = "Не удалось переключить устройство";
export const DEVICE_LIST_FAILED = "Не удалось получить список аудиоустройств";
export const INPUT_MODE_FAILED = "Не удалось переключить режим микрофона";
export const PUSH_TO_TALK_FAILED = "Не удалось открыть микрофон для рации";
export const PROCESSING_FAILED = "Не удалось применить обработку звука";
/** The media server dropped a join before it was set up. */
export const MEDIA_SERVER_DROPPED = JOIN_FAILED;
export const LOCAL_NAME = "Вы";
